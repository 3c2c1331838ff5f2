// Reading an object's attributes: the two-pass reads, key types and their names, a listing's
// row (ID, label, key type) and its label and ID text, and the fingerprint that tells
// namesakes apart.
#include "cryptoutils.h"

#include <algorithm>
#include <cstring>

#include <openssl/evp.h>

#include "qorv.h"
#include "token_fields.h"
#include "token_util.h"

namespace {

// Far more than any attribute holds (a 16384-bit modulus), and as much as a certificate of
// the largest file that is imported; a module that reports more is not believed.
constexpr CK_ULONG kMaxAttributeLength = kMaxCredentialFileSize;

// CKA_KEY_TYPE as stored: a CK_ULONG, or a single byte; false for an empty value.
bool KeyTypeOf(const std::vector<unsigned char>& value, CK_KEY_TYPE* type) {
    // An empty value is the only case refused, and it leaves *type untouched.
    if (value.empty())
        return false;
    // A value exactly as wide as CK_KEY_TYPE is copied whole in host byte order. Any other
    // non-empty width is read from its first byte alone: a 4-byte value where CK_KEY_TYPE is 8
    // bytes gives only that first byte.
    if (value.size() == sizeof(CK_KEY_TYPE))
        memcpy(type, value.data(), sizeof(CK_KEY_TYPE));
    else
        *type = value[0];
    return true;
}

// The name of a key type, as listings show it.
const char* KeyTypeName(CK_KEY_TYPE type) {
    // Returns string literals, so the pointer stays valid for the life of the program. Any type
    // not listed, a vendor type for one, is shown as "Unknown".
    switch (type) {
    case CKK_RSA: return "RSA";
    case CKK_EC: return "EC";
    case CKK_AES: return "AES";
    case CKK_DES3: return "DES3";
    case CKK_GENERIC_SECRET: return "Generic";
    default: return "Unknown";
    }
}

}  // namespace

// Reads n attributes in two calls: the first call passes null buffers to learn each length, the
// vectors are sized to those lengths, and the second call fills them. types and values must each
// hold n entries. Any attribute the object lacks fails the whole read. On a failure before the
// value pass, the vectors are left as they were.
CK_RV CryptoUtils::ReadAttributes(std::string& error, CK_SESSION_HANDLE session,
                                  CK_OBJECT_HANDLE object, const CK_ATTRIBUTE_TYPE* types,
                                  std::vector<unsigned char>* values, size_t n) {
    std::vector<CK_ATTRIBUTE> query(n);
    for (size_t i = 0; i < n; ++i)
        query[i] = Attr(types[i], nullptr, 0);
    // The size pass: each pValue is null and each ulValueLen is 0, so the module only reports
    // lengths.
    CK_RV rv = g_pFunctionList->C_GetAttributeValue(session, object, query.data(), n);
    bool any = false;
    for (const CK_ATTRIBUTE& a : query) {
        // A module may return CKR_OK and still mark one attribute unavailable. That mark is the
        // all-ones length, so it is turned into a failure here before it can reach resize below.
        if (rv == CKR_OK && a.ulValueLen == CK_UNAVAILABLE_INFORMATION)
            rv = CKR_ATTRIBUTE_TYPE_INVALID;
        // Records whether any attribute has bytes at all; if none does, the value pass is skipped.
        any = any || a.ulValueLen != 0;
    }
    if (rv != CKR_OK) {
        LogTo(log, varkel::ILogTarget::Warning,
              "C_GetAttributeValue failed while determining size, 0x%lx", rv);
        return rv;
    }
    // The limit is checked before anything is allocated, so a length the module reports is never
    // trusted blindly. One oversized attribute fails the whole read, and error is set only here.
    for (const CK_ATTRIBUTE& a : query)
        if (a.ulValueLen > kMaxAttributeLength) {
            LogTo(log, varkel::ILogTarget::Warning,
                  "C_GetAttributeValue reported %lu bytes for attribute 0x%lx", a.ulValueLen,
                  a.type);
            error = "The device reported an attribute too long to read.";
            return CKR_FUNCTION_FAILED;
        }
    for (size_t i = 0; i < n; ++i) {
        values[i].resize(query[i].ulValueLen);
        // Zero-length attributes get a null pointer, so the module is never handed a pointer to an
        // empty buffer.
        query[i].pValue = values[i].empty() ? nullptr : values[i].data();
    }
    // Every attribute is present but empty: each vector is empty and the call succeeds without a
    // second request.
    if (!any)
        return CKR_OK;
    // The value pass. If it fails, the vectors already hold the first pass's sizes, and their
    // contents are not meaningful.
    rv = g_pFunctionList->C_GetAttributeValue(session, object, query.data(), n);
    if (rv != CKR_OK) {
        LogTo(log, varkel::ILogTarget::Warning,
              "C_GetAttributeValue failed while retrieving values, 0x%lx", rv);
        return rv;
    }
    // A module may write fewer bytes than it first reported, so each vector is shrunk to the
    // written length. It is never grown.
    for (size_t i = 0; i < n; ++i)
        if (query[i].ulValueLen < values[i].size())
            values[i].resize(query[i].ulValueLen);
    return CKR_OK;
}

CK_RV CryptoUtils::GetAttributeValue(std::string& error, CK_SESSION_HANDLE session,
                                     CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                                     std::vector<unsigned char>& value) {
    // A one-attribute read. A present but empty attribute gives an empty value with CKR_OK.
    return ReadAttributes(error, session, object, &type, &value, 1);
}

// Reads CKA_KEY_TYPE through ReadAttributes and decodes it with KeyTypeOf. An empty stored value
// fails with CKR_DATA_INVALID and its own error text.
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

// Reads through logOwner, so that object's log target gets any warnings. Both logOwner and session
// must be non-null. name is set only on success; for example, CKK_EC gives "EC".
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

// Unlike ReadAttributes, an attribute that is absent, sensitive or oversized is not a failure; its
// read[i] just stays false. read[i] true with an empty values[i] means the attribute is present
// and empty. types, values and read must each hold n entries.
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
    // With the length preset to the unavailable mark, any attribute the module skips still reads
    // as unavailable afterwards.
    CK_RV rv = g_pFunctionList->C_GetAttributeValue(session, object, query.data(), n);
    // The attributes the object lacks or keeps secret are marked; the others have sizes.
    if (rv != CKR_OK && rv != CKR_ATTRIBUTE_TYPE_INVALID && rv != CKR_ATTRIBUTE_SENSITIVE) {
        LogTo(log, varkel::ILogTarget::Warning,
              "C_GetAttributeValue failed while determining size, 0x%lx", rv);
        return rv;
    }
    // The value pass asks only for what exists, so that it succeeds as a whole.
    std::vector<CK_ATTRIBUTE> wanted;
    std::vector<size_t> index;
    for (size_t i = 0; i < n; ++i) {
        const CK_ULONG length = query[i].ulValueLen;
        // Absent or sensitive: read[i] stays false and values[i] stays empty.
        if (length == CK_UNAVAILABLE_INFORMATION)
            continue;
        // An oversized length skips only this attribute, and the others are still read.
        if (length > kMaxAttributeLength) {
            LogTo(log, varkel::ILogTarget::Warning,
                  "C_GetAttributeValue reported %lu bytes for attribute 0x%lx", length, types[i]);
            continue;
        }
        // A present attribute of length 0 counts as read with an empty value, and needs no value
        // pass.
        read[i] = length == 0;
        if (length == 0)
            continue;
        values[i].resize(length);
        // The pointer targets values[i]'s storage. values[i] is not resized again before the
        // second call, so the pointer stays valid.
        wanted.push_back(Attr(types[i], values[i].data(), length));
        // index[k] gives the position in types/values of the k-th entry in wanted.
        index.push_back(i);
    }
    // Nothing has bytes to fetch: every present attribute is empty, or none is present.
    if (wanted.empty())
        return CKR_OK;
    rv = g_pFunctionList->C_GetAttributeValue(session, object, wanted.data(), wanted.size());
    if (rv != CKR_OK) {
        LogTo(log, varkel::ILogTarget::Warning,
              "C_GetAttributeValue failed while retrieving values, 0x%lx", rv);
        // A failed value pass clears every output, including the empty-but-present ones, so the
        // caller never sees a partial result.
        for (size_t i = 0; i < n; ++i) {
            values[i].clear();
            read[i] = false;
        }
        return rv;
    }
    for (size_t k = 0; k < wanted.size(); ++k) {
        std::vector<unsigned char>& value = values[index[k]];
        // std::min keeps the vector from growing if the module reports more than the buffer it was
        // given.
        value.resize(std::min<size_t>(wanted[k].ulValueLen, value.size()));
        read[index[k]] = true;
    }
    return CKR_OK;
}

// fields is a bit set of ObjectRow::kId, kLabel, kKeyType and kValue. At most those four
// attributes are read, in that order, all in one ReadPresentAttributes call. An absent attribute
// leaves its member at ObjectRow's default. hasId and hasLabel tell an absent ID or label apart
// from an empty one.
CK_RV CryptoUtils::ReadObjectRow(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                 unsigned fields, ObjectRow& row) {
    // Reset first, so nothing from an earlier row survives in a member that is not read this time.
    row = ObjectRow();
    CK_ATTRIBUTE_TYPE types[4];
    size_t n = 0;
    for (const auto& [field, type] :
         {std::pair{ObjectRow::kId, CKA_ID}, std::pair{ObjectRow::kLabel, CKA_LABEL},
          std::pair{ObjectRow::kKeyType, CKA_KEY_TYPE}, std::pair{ObjectRow::kValue, CKA_VALUE}})
        if (fields & field)
            types[n++] = type;
    // Sized for the four candidate attributes, since n never exceeds 4.
    std::vector<unsigned char> values[4];
    bool read[4] = {};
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
        case CKA_VALUE: row.value.assign(values[i].begin(), values[i].end()); break;
        // Only CKA_KEY_TYPE reaches here, since the four chosen types are the only ones in types.
        // An empty key type value leaves row.keyType at its default.
        default:
            if (KeyTypeOf(values[i], &keyType))
                row.keyType = KeyTypeName(keyType);
            break;
        }
    }
    return CKR_OK;
}

// The first parameter is unused. Both outputs are cleared first, so on failure they are empty. A
// missing ID or label is not an error here; it just gives empty text.
CK_RV CryptoUtils::GetObjectInfo(void*, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                 std::string& label, std::string& idText) {
    label.clear();
    idText.clear();
    ObjectRow row;
    const CK_RV rv = ReadObjectRow(session, object, ObjectRow::kId | ObjectRow::kLabel, row);
    if (rv != CKR_OK)
        return rv;
    // The label is cut at its first NUL: the bytes "abc\0\0" give "abc". When there is no NUL,
    // find returns npos and substr keeps the whole label.
    label = row.label.substr(0, row.label.find('\0'));
    idText = IdText(row.id);
    return CKR_OK;
}

// Reads 30 attributes, absent ones included, as one record and hashes it with SHA-256. fingerprint
// gets the raw digest bytes, not hex. Two objects give the same fingerprint only when every listed
// attribute matches in presence and bytes.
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
    // n is 30, the number of entries in kTypes.
    constexpr size_t n = sizeof kTypes / sizeof kTypes[0];
    fingerprint.clear();
    std::vector<unsigned char> values[n];
    // read is left uninitialised because ReadPresentAttributes sets every entry before it does
    // anything else.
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
        // The marker tells absent from empty: an absent attribute adds its type and 0, while a
        // present empty one adds its type, 1 and a length of 0.
        record += read[i] ? '\1' : '\0';
        if (!read[i])
            continue;
        // A fixed 8-byte length before each value keeps the boundaries unambiguous: "ab" then "c"
        // cannot hash like "a" then "bc". Types and lengths go in native width and byte order, so
        // fingerprints compare only between builds of the same layout.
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
