// The text that tells the user who signed a file that verified: one block per signer
// certificate with its names, validity (in UTC, and saying so) and serial number. Every value
// of a name field is shown, in order: one on the caption's line, several each on a line of
// its own under the caption (tneutil::ShowableValues), each as tneutil::ShowableText shows
// one line, so that no value can read as another or as a line of the report. An empty
// common name shows as a missing one does. The values are marked as outside values
// (tneutil::MarkedValue) for the box that shows the report.
#pragma once

#include <vector>
#include <wx/string.h>

#include "certificates.h"

// "Successfully verified the signed file.", then the blocks of `signers` in their order.
wxString SignerReport(const std::vector<CertificateInfo>& signers);
