// What a CMS signature file carries besides the signature: an enveloping signature (or a
// signed S/MIME message) holds the signed content itself, a detached one does not.
#pragma once

#include <string>

enum class EmbeddedContent {
    None,             // a detached signature: the content is elsewhere
    SameAsFile,       // the signature holds content, byte for byte that of the file
    DiffersFromFile,  // the signature holds content that is not the file's
    Unreadable,       // the signature or the file cannot be read
};

// Compares the content embedded in the DER or S/MIME signature `signatureFile` with the
// file `dataFile`.
EmbeddedContent CompareEmbeddedContent(const std::string& signatureFile,
                                       const std::string& dataFile);
