// Root class of the support library's objects.
#pragma once

namespace tneutil {

class CTNEObject {
public:
    virtual ~CTNEObject() = default;
    virtual const char* GetClassName() const { return "CTNEObject"; }
};

}  // namespace tneutil
