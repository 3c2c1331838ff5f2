/*
 * Deletes every held object in push order, then forgets them all.
 */
#include "tneutil/cleanupstack.h"

namespace tneutil {

void CleanupStack::PopAndDestroyAll() {
    for (CTNEObject* object : m_objects)
        delete object;
    m_objects.clear();
}

}  // namespace tneutil
