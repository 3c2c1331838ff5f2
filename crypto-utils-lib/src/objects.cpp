// Object search, attributes, fingerprints, key-type names, the ID rule for new keys, the TOTP
// secret object and X.509 name fields.
#include "cryptoutils.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "qorv.h"
#include "token_fields.h"
#include "token_util.h"

namespace {

// Far more than any attribute holds (a certificate, a 16384-bit modulus); a module that
// reports more is not believed.
constexpr CK_ULONG kMaxAttributeLength = 1 << 20;

// Fetches at most *count handles in one C_FindObjects call. On entry *count is the capacity; on
// return it is how many were found. Final is always run once Init has succeeded.
CK_RV Find(CK_SESSION_HANDLE session, CK_ATTRIBUTE* search, CK_ULONG n, CK_OBJECT_HANDLE* handles,
           CK_ULONG* count) {
    const CK_RV rv = g_pFunctionList->C_FindObjectsInit(session, search, n);
    if (rv != CKR_OK)
        return rv;
    CK_ULONG found = 0;
    const CK_RV result = g_pFunctionList->C_FindObjects(session, handles, *count, &found);
    *count = found;
    g_pFunctionList->C_FindObjectsFinal(session);
    return result;
}

// The ID as text when every byte is printable, otherwise as lower-case hexadecimal.
std::string IdText(const std::vector<unsigned char>& id) {
    // An empty ID counts as printable and gives an empty string. isprint follows the current C
    // locale. The bytes 0x41 0x42 give "AB"; 0x01 0xff gives "01ff".
    bool printable = true;
    for (unsigned char c : id)
        printable = printable && isprint(c);
    if (printable)
        return std::string(id.begin(), id.end());
    std::string text;
    char hex[3];
    for (unsigned char c : id) {
        // hex holds two digits and the NUL that snprintf writes.
        snprintf(hex, sizeof hex, "%02x", c);
        text += hex;
    }
    return text;
}

// CKA_KEY_TYPE as stored: a CK_ULONG, or a single byte; false for an empty value.
bool KeyTypeOf(const std::vector<unsigned char>& value, CK_KEY_TYPE* type) {
    // Returns false only for an empty value. A value exactly as wide as CK_KEY_TYPE is copied in
    // host byte order; any other width is read from its first byte alone.
    if (value.empty())
        return false;
    if (value.size() == sizeof(CK_KEY_TYPE))
        memcpy(type, value.data(), sizeof(CK_KEY_TYPE));
    else
        *type = value[0];
    return true;
}

// Every object that `search` finds, 256 handles a call.
CK_RV FindAll(CK_SESSION_HANDLE session, CK_ATTRIBUTE* search, CK_ULONG n,
              std::vector<CK_OBJECT_HANDLE>& handles) {
    // Loops while each call fills a whole batch. With 300 matches, 256 then 44 come back and the
    // loop stops. On an error, that batch's slots are trimmed away, and the earlier handles remain
    // with the error returned.
    constexpr CK_ULONG kBatch = 256;
    handles.clear();
    CK_RV rv = g_pFunctionList->C_FindObjectsInit(session, search, n);
    if (rv != CKR_OK)
        return rv;
    CK_ULONG found = kBatch;
    while (rv == CKR_OK && found == kBatch) {
        const size_t start = handles.size();
        handles.resize(start + kBatch);
        found = 0;
        rv = g_pFunctionList->C_FindObjects(session, handles.data() + start, kBatch, &found);
        handles.resize(start + (rv == CKR_OK ? found : 0));
    }
    g_pFunctionList->C_FindObjectsFinal(session);
    return rv;
}

// Returns literals, so the pointer stays valid. Types not listed give "Unknown".
const char* KeyTypeName(CK_KEY_TYPE type) {
    switch (type) {
    case CKK_RSA: return "RSA";
    case CKK_EC: return "EC";
    case CKK_AES: return "AES";
    case CKK_DES3: return "DES3";
    case CKK_GENERIC_SECRET: return "Generic";
    default: return "Unknown";
    }
}

// The text of one name entry's value.
std::string EntryText(const ASN1_STRING* data) {
    // Read by its string type (a BMPString is UTF-16, a T61String Latin-1) into UTF-8, every
    // character kept: a NUL inside a name is shown, it never ends the name.
    unsigned char* text = nullptr;
    // The mark lets a failed conversion remove exactly the errors it queued, and nothing that was
    // queued before.
    ERR_set_mark();
    // On success, text is a newly allocated UTF-8 buffer and length its byte count; a negative
    // result means no conversion.
    const int length = ASN1_STRING_to_UTF8(&text, data);
    std::string out;
    if (length >= 0) {
        // Success: the mark is dropped and the queue is left as it was.
        ERR_clear_last_mark();
        // Assigning by length keeps any embedded NUL in the string.
        out.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
    } else {
        // A type OpenSSL has no text reading of (a BIT STRING): its bytes as they are, which
        // the decoder shows with what is ill-formed replaced. This is no error of the
        // caller's work, so it leaves OpenSSL's error queue as it was.
        ERR_pop_to_mark();
        // The raw bytes are used by their stored length, so a NUL among them does not shorten the
        // text.
        out.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                   static_cast<size_t>(ASN1_STRING_length(data)));
    }
    // When the conversion failed, text stays null and the free does nothing.
    OPENSSL_free(text);
    return out;
}

}  // namespace

CK_RV CryptoUtils::FindObjectsByClass(const CK_SESSION_HANDLE* session, CK_OBJECT_CLASS cls,
                                      CK_OBJECT_HANDLE* handles, CK_ULONG* count) {
    CK_ATTRIBUTE search[] = {Attr(CKA_CLASS, &cls, sizeof cls)};
    // Stops at the capacity given in *count; FindAllObjectsByClass returns every match.
    return Find(*session, search, 1, handles, count);
}

CK_RV CryptoUtils::FindObjectsByLabel(const CK_SESSION_HANDLE* session, CK_OBJECT_CLASS cls,
                                      CK_OBJECT_HANDLE* handles, CK_ULONG* count,
                                      const std::string& label) {
    CK_ATTRIBUTE search[] = {Attr(CKA_LABEL, label.data(), label.size()),
                             Attr(CKA_CLASS, &cls, sizeof cls)};
    // The label is matched by its exact bytes, with no terminator.
    return Find(*session, search, 2, handles, count);
}

CK_RV CryptoUtils::FindObjectsById(const CK_SESSION_HANDLE* session, CK_OBJECT_CLASS cls,
                                   CK_OBJECT_HANDLE* handles, CK_ULONG* count,
                                   const unsigned char* id, CK_ULONG idLen) {
    CK_ATTRIBUTE search[] = {Attr(CKA_ID, id, idLen), Attr(CKA_CLASS, &cls, sizeof cls)};
    return Find(*session, search, 2, handles, count);
}

CK_RV CryptoUtils::FindAllObjectsByClass(const CK_SESSION_HANDLE* session, CK_OBJECT_CLASS cls,
                                         std::vector<CK_OBJECT_HANDLE>& handles) {
    CK_ATTRIBUTE search[] = {Attr(CKA_CLASS, &cls, sizeof cls)};
    return FindAll(*session, search, 1, handles);
}

CK_RV CryptoUtils::FindObjectsByIdAndLabel(const CK_SESSION_HANDLE* session, CK_OBJECT_CLASS cls,
                                           const std::string& id, const std::string& label,
                                           std::vector<CK_OBJECT_HANDLE>& handles) {
    CK_ATTRIBUTE search[] = {Attr(CKA_ID, id.data(), id.size()),
                             Attr(CKA_LABEL, label.data(), label.size()),
                             Attr(CKA_CLASS, &cls, sizeof cls)};
    return FindAll(*session, search, 3, handles);
}

// Checks that no key of the given kind already uses this ID: a pair is checked against the private
// and public key classes, a secret against the secret key class. The first class that has the ID
// sets an error naming that class and returns CKR_FUNCTION_FAILED. A failed search returns the
// module's code.
CK_RV CryptoUtils::CheckKeyIdIsFree(std::string& error, const CK_SESSION_HANDLE* session,
                                    KeyKind kind, const std::string& id) {
    static const struct {
        KeyKind kind;
        CK_OBJECT_CLASS cls;
        const char* name;
    } kKeys[] = {
        {KeyKind::kPair, CKO_PRIVATE_KEY, "A private key"},
        {KeyKind::kPair, CKO_PUBLIC_KEY, "A public key"},
        {KeyKind::kSecret, CKO_SECRET_KEY, "A secret key"},
    };
    const auto* bytes = reinterpret_cast<const unsigned char*>(id.data());
    for (const auto& key : kKeys) {
        if (key.kind != kind)
            continue;
        CK_OBJECT_HANDLE found = CK_INVALID_HANDLE;
        // Room for one handle is enough, because only existence matters.
        CK_ULONG count = 1;
        const CK_RV rv = FindObjectsById(session, key.cls, &found, &count, bytes, id.size());
        if (rv != CKR_OK) {
            error = "Failed to look for keys with this ID.";
            return rv;
        }
        if (count != 0) {
            // The text is, for example, A public key with the ID "k1" is already on the token.
            error = std::string(key.name) + " with the ID \"" + ObjectBytesText(id) +
                    "\" is already on the token.";
            return CKR_FUNCTION_FAILED;
        }
    }
    return CKR_OK;
}

// session must be non-null. The bytes are written as given, and an empty ID sets a zero-length
// CKA_ID.
CK_RV CryptoUtils::SetObjectId(const CK_SESSION_HANDLE* session, CK_OBJECT_HANDLE object,
                               const std::vector<unsigned char>& id) {
    CK_ATTRIBUTE value[] = {Attr(CKA_ID, id.data(), id.size())};
    return g_pFunctionList->C_SetAttributeValue(*session, object, value, 1);
}

CK_RV CryptoUtils::DestroyObject(const CK_SESSION_HANDLE* session, CK_OBJECT_HANDLE object) {
    return g_pFunctionList->C_DestroyObject(*session, object);
}

// The label's bytes are written without a terminating NUL.
CK_RV CryptoUtils::SetObjectLabel(const CK_SESSION_HANDLE* session, CK_OBJECT_HANDLE object,
                                  const std::string& label) {
    CK_ATTRIBUTE value[] = {Attr(CKA_LABEL, label.data(), label.size())};
    return g_pFunctionList->C_SetAttributeValue(*session, object, value, 1);
}

// Two-pass read: lengths first with null buffers, then the vectors are sized and filled. Any
// absent attribute fails the whole read, and so does any length over 1 MiB (1 << 20 bytes), which
// is checked before anything is allocated. Warnings go through Logf.
CK_RV CryptoUtils::ReadAttributes(std::string& error, CK_SESSION_HANDLE session,
                                  CK_OBJECT_HANDLE object, const CK_ATTRIBUTE_TYPE* types,
                                  std::vector<unsigned char>* values, size_t n) {
    std::vector<CK_ATTRIBUTE> query(n);
    for (size_t i = 0; i < n; ++i)
        query[i] = Attr(types[i], nullptr, 0);
    CK_RV rv = g_pFunctionList->C_GetAttributeValue(session, object, query.data(), n);
    bool any = false;
    for (const CK_ATTRIBUTE& a : query) {
        // A module may report success while marking an attribute unavailable. That all-ones length
        // is turned into a failure before resize can see it.
        if (rv == CKR_OK && a.ulValueLen == CK_UNAVAILABLE_INFORMATION)
            rv = CKR_ATTRIBUTE_TYPE_INVALID;
        any = any || a.ulValueLen != 0;
    }
    if (rv != CKR_OK) {
        Logf(varkel::ILogTarget::Warning,
             "C_GetAttributeValue failed while determining size, 0x%lx", rv);
        return rv;
    }
    for (const CK_ATTRIBUTE& a : query)
        if (a.ulValueLen > kMaxAttributeLength) {
            Logf(varkel::ILogTarget::Warning,
                 "C_GetAttributeValue reported %lu bytes for attribute 0x%lx", a.ulValueLen,
                 a.type);
            error = "The device reported an attribute too long to read.";
            return CKR_FUNCTION_FAILED;
        }
    for (size_t i = 0; i < n; ++i) {
        values[i].resize(query[i].ulValueLen);
        // Empty attributes get a null buffer; the pointers stay valid because the vectors are not
        // resized again before the second call.
        query[i].pValue = values[i].empty() ? nullptr : values[i].data();
    }
    // Every attribute is present but empty, so there is nothing to fetch.
    if (!any)
        return CKR_OK;
    rv = g_pFunctionList->C_GetAttributeValue(session, object, query.data(), n);
    if (rv != CKR_OK) {
        Logf(varkel::ILogTarget::Warning,
             "C_GetAttributeValue failed while retrieving values, 0x%lx", rv);
        return rv;
    }
    // Shrinks to the bytes actually written, and never grows.
    for (size_t i = 0; i < n; ++i)
        if (query[i].ulValueLen < values[i].size())
            values[i].resize(query[i].ulValueLen);
    return CKR_OK;
}

CK_RV CryptoUtils::GetAttributeValue(std::string& error, CK_SESSION_HANDLE session,
                                     CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                                     std::vector<unsigned char>& value) {
    return ReadAttributes(error, session, object, &type, &value, 1);
}

// The first parameter is unused. Unlike a read of present attributes, an object lacking CKA_ID or
// CKA_LABEL makes this fail. strnlen cuts the label at its first NUL: "abc\0\0" gives "abc", and a
// label with no NUL is kept whole.
CK_RV CryptoUtils::GetObjectInfo(void*, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                 std::string& label, std::string& idText) {
    idText.clear();
    std::string id;
    const CK_RV rv = GetObjectIdAndLabel(session, object, id, label);
    if (rv != CKR_OK)
        return rv;
    label.resize(strnlen(label.c_str(), label.size()));
    idText = IdText(std::vector<unsigned char>(id.begin(), id.end()));
    return CKR_OK;
}

// Both attributes are read in one ReadAttributes call, so either one missing fails both. The
// outputs are cleared first, so a failure leaves them empty.
CK_RV CryptoUtils::GetObjectIdAndLabel(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                       std::string& id, std::string& label) {
    id.clear();
    label.clear();
    const CK_ATTRIBUTE_TYPE types[] = {CKA_ID, CKA_LABEL};
    std::vector<unsigned char> values[2];
    // error is discarded; the reason is only in the log that ReadAttributes writes.
    std::string error;  // the log has the reason
    const CK_RV rv = ReadAttributes(error, session, object, types, values, 2);
    if (rv != CKR_OK)
        return rv;
    id.assign(values[0].begin(), values[0].end());
    label.assign(values[1].begin(), values[1].end());
    return CKR_OK;
}

// Reads CKA_KEY_TYPE and decodes it with KeyTypeOf. An empty stored value gives CKR_DATA_INVALID
// and its own error text.
CK_RV CryptoUtils::ReadKeyType(std::string& error, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                               CK_KEY_TYPE* type) {
    const CK_ATTRIBUTE_TYPE keyType = CKA_KEY_TYPE;
    std::vector<unsigned char> value;
    const CK_RV rv = ReadAttributes(error, session, key, &keyType, &value, 1);
    if (rv != CKR_OK)
        return rv;
    if (!KeyTypeOf(value, type)) {
        error = "Key type value invalid.";
        return CKR_DATA_INVALID;
    }
    return CKR_OK;
}

// Reads through logOwner so that its log target gets warnings. logOwner and session must be
// non-null. name is set only on success, such as "RSA" for CKK_RSA.
CK_RV CryptoUtils::GetKeyTypeName(CryptoUtils* logOwner, std::string& error,
                                  const CK_SESSION_HANDLE* session, CK_OBJECT_HANDLE key,
                                  std::string& name) {
    CK_KEY_TYPE type = 0;
    const CK_RV rv = logOwner->ReadKeyType(error, *session, key, &type);
    if (rv != CKR_OK)
        return rv;
    name = KeyTypeName(type);
    return CKR_OK;
}

// Absent, sensitive and oversized attributes are not failures here; read[i] stays false for them.
// read[i] true with an empty values[i] means present and empty. types, values and read must each
// hold n entries.
CK_RV CryptoUtils::ReadPresentAttributes(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                         const CK_ATTRIBUTE_TYPE* types,
                                         std::vector<unsigned char>* values, bool* read, size_t n) {
    std::vector<CK_ATTRIBUTE> query(n);
    for (size_t i = 0; i < n; ++i) {
        values[i].clear();
        read[i] = false;
        // A module that stops at an attribute the object lacks leaves the later ones so.
        query[i] = Attr(types[i], nullptr, CK_UNAVAILABLE_INFORMATION);
    }
    CK_RV rv = g_pFunctionList->C_GetAttributeValue(session, object, query.data(), n);
    // The attributes the object lacks or keeps secret are marked; the others have sizes.
    if (rv != CKR_OK && rv != CKR_ATTRIBUTE_TYPE_INVALID && rv != CKR_ATTRIBUTE_SENSITIVE) {
        Logf(varkel::ILogTarget::Warning,
             "C_GetAttributeValue failed while determining size, 0x%lx", rv);
        return rv;
    }
    // The value pass asks only for what exists, so that it succeeds as a whole.
    std::vector<CK_ATTRIBUTE> wanted;
    std::vector<size_t> index;
    for (size_t i = 0; i < n; ++i) {
        // The unavailable mark preset in the size pass survives for any attribute the module
        // leaves unanswered.
        const CK_ULONG length = query[i].ulValueLen;
        if (length == CK_UNAVAILABLE_INFORMATION)
            continue;
        if (length > kMaxAttributeLength) {
            Logf(varkel::ILogTarget::Warning,
                 "C_GetAttributeValue reported %lu bytes for attribute 0x%lx", length, types[i]);
            continue;
        }
        // A present zero-length attribute is read with an empty value and is left out of the value
        // pass.
        read[i] = length == 0;
        if (length == 0)
            continue;
        values[i].resize(length);
        // wanted points into values[i]. Nothing resizes values[i] again before the call, so the
        // pointer stays valid.
        wanted.push_back(Attr(types[i], values[i].data(), length));
        // index maps each entry in wanted back to its position in types.
        index.push_back(i);
    }
    if (wanted.empty())
        return CKR_OK;
    rv = g_pFunctionList->C_GetAttributeValue(session, object, wanted.data(), wanted.size());
    if (rv != CKR_OK) {
        Logf(varkel::ILogTarget::Warning,
             "C_GetAttributeValue failed while retrieving values, 0x%lx", rv);
        // A failed value pass clears every output, so no partial result is seen.
        for (size_t i = 0; i < n; ++i) {
            values[i].clear();
            read[i] = false;
        }
        return rv;
    }
    for (size_t k = 0; k < wanted.size(); ++k) {
        std::vector<unsigned char>& value = values[index[k]];
        // std::min keeps the vector from growing past the buffer given.
        value.resize(std::min<size_t>(wanted[k].ulValueLen, value.size()));
        read[index[k]] = true;
    }
    return CKR_OK;
}

// fields picks from ObjectRow::kId, kLabel and kKeyType, which are read in that order in one
// ReadPresentAttributes call. Missing attributes leave defaults, and hasId and hasLabel tell
// absent apart from empty.
CK_RV CryptoUtils::ReadObjectRow(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                 unsigned fields, ObjectRow& row) {
    // Reset so that members not read this time carry nothing from before.
    row = ObjectRow();
    CK_ATTRIBUTE_TYPE types[3];
    size_t n = 0;
    for (const auto& [field, type] :
         {std::pair{ObjectRow::kId, CKA_ID}, std::pair{ObjectRow::kLabel, CKA_LABEL},
          std::pair{ObjectRow::kKeyType, CKA_KEY_TYPE}})
        if (fields & field)
            types[n++] = type;
    // Sized for the three candidates, since n is at most 3.
    std::vector<unsigned char> values[3];
    bool read[3] = {};
    const CK_RV rv = ReadPresentAttributes(session, object, types, values, read, n);
    if (rv != CKR_OK)
        return rv;
    for (size_t i = 0; i < n; ++i) {
        if (!read[i])
            continue;
        CK_KEY_TYPE keyType = 0;
        switch (types[i]) {
        case CKA_ID:
            row.id.assign(values[i].begin(), values[i].end());
            row.hasId = true;
            break;
        case CKA_LABEL:
            row.label.assign(values[i].begin(), values[i].end());
            row.hasLabel = true;
            break;
        // Only CKA_KEY_TYPE reaches here. An empty value leaves keyType at its default.
        default:
            if (KeyTypeOf(values[i], &keyType))
                row.keyType = KeyTypeName(keyType);
            break;
        }
    }
    return CKR_OK;
}

// Hashes a record of 30 attributes with SHA-256, and fingerprint gets the raw digest bytes. Absent
// attributes still add their type and a 0 marker, so presence counts as well as content.
CK_RV CryptoUtils::ReadObjectFingerprint(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                         std::string& fingerprint) {
    // What may differ between two objects of one class whose ID and label are the same.
    static const CK_ATTRIBUTE_TYPE kTypes[] = {
        CKA_KEY_TYPE,
        CKA_CERTIFICATE_TYPE,
        CKA_VALUE,
        CKA_VALUE_LEN,
        CKA_CHECK_VALUE,
        CKA_MODULUS,
        CKA_PUBLIC_EXPONENT,
        CKA_EC_PARAMS,
        CKA_EC_POINT,
        CKA_SUBJECT,
        CKA_ISSUER,
        CKA_SERIAL_NUMBER,
        CKA_START_DATE,
        CKA_END_DATE,
        CKA_KEY_GEN_MECHANISM,
        CKA_TOKEN,
        CKA_PRIVATE,
        CKA_MODIFIABLE,
        CKA_SENSITIVE,
        CKA_EXTRACTABLE,
        CKA_LOCAL,
        CKA_ALWAYS_SENSITIVE,
        CKA_NEVER_EXTRACTABLE,
        CKA_ENCRYPT,
        CKA_DECRYPT,
        CKA_SIGN,
        CKA_VERIFY,
        CKA_WRAP,
        CKA_UNWRAP,
        CKA_DERIVE,
    };
    constexpr size_t n = sizeof kTypes / sizeof kTypes[0];
    fingerprint.clear();
    std::vector<unsigned char> values[n];
    // Left uninitialised because ReadPresentAttributes sets each entry before anything else.
    bool read[n];
    const CK_RV rv = ReadPresentAttributes(session, object, kTypes, values, read, n);
    if (rv != CKR_OK)
        return rv;
    // Each attribute as its type, a presence marker and, when present, its length and value.
    std::string record;
    const auto append = [&record](const void* bytes, size_t length) {
        record.append(static_cast<const char*>(bytes), length);
    };
    for (size_t i = 0; i < n; ++i) {
        append(&kTypes[i], sizeof kTypes[i]);
        // Absent gives the type then 0; present and empty gives the type, 1 and a length of 0. The
        // two therefore hash differently.
        record += read[i] ? '\1' : '\0';
        if (!read[i])
            continue;
        // A fixed 8-byte length keeps value boundaries unambiguous: "ab","c" and "a","bc" differ.
        // Native width and byte order make fingerprints comparable only within one layout.
        const uint64_t length = values[i].size();
        append(&length, sizeof length);
        append(values[i].data(), values[i].size());
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // On a digest failure, fingerprint stays empty.
    if (EVP_Digest(record.data(), record.size(), digest, &digestLength, EVP_sha256(), nullptr) != 1)
        return CKR_FUNCTION_FAILED;
    fingerprint.assign(reinterpret_cast<const char*>(digest), digestLength);
    return CKR_OK;
}

CK_RV CryptoUtils::CreateSecretKeyObject(const CK_SESSION_HANDLE* session, const std::string& label,
                                         const std::string& id,
                                         const std::vector<unsigned char>& value,
                                         CK_KEY_TYPE keyType, bool isPrivate,
                                         CK_OBJECT_HANDLE* object) {
    // One-byte CK_BBOOL locals. The template points at them, so they must outlive the
    // C_CreateObject call below, which they do.
    const CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    const CK_BBOOL priv = isPrivate ? CK_TRUE : CK_FALSE;
    const CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    // Always a token object that is sensitive and not extractable; only CKA_PRIVATE follows
    // isPrivate.
    CK_ATTRIBUTE secretTemplate[] = {
        Attr(CKA_ID, id.data(), id.size()),
        Attr(CKA_LABEL, label.data(), label.size()),
        Attr(CKA_VALUE, value.data(), value.size()),
        Attr(CKA_EXTRACTABLE, &no, 1),
        Attr(CKA_CLASS, &cls, sizeof cls),
        Attr(CKA_KEY_TYPE, &keyType, sizeof keyType),
        Attr(CKA_TOKEN, &yes, 1),
        Attr(CKA_PRIVATE, &priv, 1),
        Attr(CKA_SENSITIVE, &yes, 1),
    };
    // 9 is the number of entries in secretTemplate, and the two must change together.
    return g_pFunctionList->C_CreateObject(*session, secretTemplate, 9, object);
}

// Collects every entry of this NID in the order the name holds them, and is empty when there is
// none. A lastpos of -1 starts the search at the first entry, and a negative index ends the loop.
NameValues GetNameEntries(X509_NAME* name, int nid) {
    NameValues values;
    for (int index = X509_NAME_get_index_by_NID(name, nid, -1); index >= 0;
         index = X509_NAME_get_index_by_NID(name, nid, index))
        values.push_back(EntryText(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index))));
    return values;
}

CertNameInfo ReadNameFields(X509_NAME* name) {
    // Aggregate initialisation: the order of these five lists must match CertNameInfo's member
    // order, with mail fifth.
    CertNameInfo fields{GetNameEntries(name, NID_commonName), GetNameEntries(name, NID_countryName),
                        GetNameEntries(name, NID_localityName),
                        GetNameEntries(name, NID_organizationName),
                        GetNameEntries(name, NID_rfc822Mailbox)};
    // Requests made by this program carry the address as emailAddress.
    if (fields.mail.empty())
        fields.mail = GetNameEntries(name, NID_pkcs9_emailAddress);
    // The emailAddress entries are used only when there are no rfc822Mailbox entries; the two are
    // never merged.
    return fields;
}
