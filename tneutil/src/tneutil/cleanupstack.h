// A stack that owns library objects and destroys them bottom first.
#pragma once

#include <vector>

#include "tneutil/object.h"

namespace tneutil {

class CleanupStack : public CTNEObject {
public:
    CleanupStack() = default;
    CleanupStack(const CleanupStack&) = delete;
    CleanupStack& operator=(const CleanupStack&) = delete;
    ~CleanupStack() override { PopAndDestroyAll(); }

    void Push(CTNEObject* object) { m_objects.push_back(object); }
    void Pop() { m_objects.pop_back(); }  // the stack must not be empty
    void PopAll() { m_objects.clear(); }
    void PopAndDestroyAll();

private:
    std::vector<CTNEObject*> m_objects;  // bottom first; non-null entries are owned
};

}  // namespace tneutil
