// The update server's jobs: the daemon certificate request, the program's version check,
// the update command's checks, the firmware update and the backup-domain operations. Each
// stops its server work when its job is cancelled. A job that fails with the server's text
// throws it as ShowableServerText makes it, so that no byte of it cuts the text short; a
// result that is the server's text is its bytes, for the place that shows it to make showable.
#pragma once

#include <string>
#include <wx/string.h>

#include "job.h"

// A text the server sent (UTF-8) as the user is shown it: looked up in the translations as the
// server sent it, then made showable (tneutil::ShowableText, its line breaks kept), so that an
// escape never keeps a text from its translation; marked as an outside value
// (tneutil::MarkedValue), so that a box too small for it cuts it before the program's lines.
wxString ShowableServerText(const std::string& serverText);

// Asks for the daemon certificate of a device; the result is the issued certificate (PEM).
// A request the server refuses fails with the server's text (which may be empty).
struct RequestCertificateJob {
    std::string serialNumber;  // the token's serial number, its bytes as the token gives them
    std::string email;         // UTF-8
    std::string csr;           // PEM

    std::string operator()(const JobContext& job) const;
};

// Whether a newer program exists.
struct ProgramVersion {
    bool outdated = false;
    std::string downloadUrl;  // of the newer program, as the server sent it
};

struct CheckVersionJob {
    ProgramVersion operator()(const JobContext& job) const;
};

// What the update command's checks found: a newer program, else the firmware of the device
// asked about (when there is one).
struct UpdateCheck {
    bool programOutdated = false;
    std::string downloadUrl;   // of the newer program
    std::string serialNumber;  // the device asked about; empty: none was
    bool firmwareAvailable = false;
    std::string message;  // the server's text on the firmware
};

struct CheckForUpdatesJob {
    std::string serialNumber;  // UTF-8, the device whose firmware is asked about; may be empty

    UpdateCheck operator()(const JobContext& job) const;
};

// Updates the firmware of a device through the server's relay; the server's messages go to
// the job's messages. The result is the server's last message; an update that fails fails
// with it (which may be empty), and one in which the server sent the device nothing fails
// with it and the note that the device was not updated.
struct UpdateFirmwareJob {
    std::string serialNumber;  // UTF-8

    std::string operator()(const JobContext& job) const;
};

// The backup-domain operations, in which the server drives the device through the relay.

// Creates a new backup domain on the device; the result is the server's last message, and a
// creation that fails fails with it (which may be empty).
struct CreateDomainJob {
    std::string serialNumber;  // UTF-8

    std::string operator()(const JobContext& job) const;
};

// How the server takes up a join: it asks the user the question `message` (UTF-8) and
// expects the answer under `session`, or (`asks` false) the join needed no answer.
struct DomainJoin {
    std::string message;
    std::string session;
    bool asks = false;
};

// Joins a new device to the backup domain of the device; a request the server refuses fails
// with its text (which may be empty).
struct JoinDomainJob {
    std::string serialNumber;  // UTF-8

    DomainJoin operator()(const JobContext& job) const;
};

// Answers the join's question; the result is the server's last message, and a join that
// fails fails with it (which may be empty).
struct AnswerJoinJob {
    std::string session;
    bool yes = false;

    std::string operator()(const JobContext& job) const;
};
