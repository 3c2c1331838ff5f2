// Changes to objects on the token: a new ID or label, deletion, and the TOTP secret object.
#include "cryptoutils.h"

#include "qorv.h"
#include "token_util.h"

// session must be non-null. The ID's bytes are written as given; an empty ID sets a zero-length
// CKA_ID.
CK_RV CryptoUtils::SetObjectId(const CK_SESSION_HANDLE* session, CK_OBJECT_HANDLE object,
                               const std::vector<unsigned char>& id) {
    CK_ATTRIBUTE value[] = {Attr(CKA_ID, id.data(), id.size())};
    return g_pFunctionList->C_SetAttributeValue(*session, object, value, 1);
}

// The module's result is returned unchanged.
CK_RV CryptoUtils::DestroyObject(const CK_SESSION_HANDLE* session, CK_OBJECT_HANDLE object) {
    return g_pFunctionList->C_DestroyObject(*session, object);
}

// The label's bytes are written without a terminating NUL.
CK_RV CryptoUtils::SetObjectLabel(const CK_SESSION_HANDLE* session, CK_OBJECT_HANDLE object,
                                  const std::string& label) {
    CK_ATTRIBUTE value[] = {Attr(CKA_LABEL, label.data(), label.size())};
    return g_pFunctionList->C_SetAttributeValue(*session, object, value, 1);
}

// The template always makes a token object that is sensitive and not extractable; only CKA_PRIVATE
// follows isPrivate. object receives the new handle.
CK_RV CryptoUtils::CreateSecretKeyObject(const CK_SESSION_HANDLE* session, const std::string& label,
                                         const std::string& id,
                                         const std::vector<unsigned char>& value,
                                         CK_KEY_TYPE keyType, bool isPrivate,
                                         CK_OBJECT_HANDLE* object) {
    const CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_ATTRIBUTE secretTemplate[] = {
        Attr(CKA_ID, id.data(), id.size()),
        Attr(CKA_LABEL, label.data(), label.size()),
        Attr(CKA_VALUE, value.data(), value.size()),
        BoolAttr(CKA_EXTRACTABLE, false),
        Attr(CKA_CLASS, &cls, sizeof cls),
        Attr(CKA_KEY_TYPE, &keyType, sizeof keyType),
        BoolAttr(CKA_TOKEN, true),
        BoolAttr(CKA_PRIVATE, isPrivate),
        BoolAttr(CKA_SENSITIVE, true),
    };
    // 9 is the number of entries in secretTemplate, and the two must change together.
    return g_pFunctionList->C_CreateObject(*session, secretTemplate, 9, object);
}
