// What a CMS signature file carries besides the signature: an enveloping signature (or a
// signed S/MIME message) holds the signed content itself, a detached one does not.
#pragma once

#include <string>

#include "file_source.h"

enum class EmbeddedContent {
    None,             // a detached signature: the content is elsewhere
    SameAsFile,       // the signature holds content, byte for byte that of the file
    DiffersFromFile,  // the signature holds content that is not the file's
    Unreadable,       // the signature or the file cannot be read (whole)
};

// Compares the content embedded in the DER or S/MIME signature `signatureFile` with the
// file `dataFile`, both regular files (the signature of at most kMaxSignatureFileSize
// bytes); read as streams, they stop at the next piece once `cancelled` (optional) answers
// true, which gives Unreadable.
EmbeddedContent CompareEmbeddedContent(const std::string& signatureFile,
                                       const std::string& dataFile,
                                       const CancelCheck& cancelled = nullptr);
