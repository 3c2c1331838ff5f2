// The subject of a certificate request composed from the typed fields, and the rules that
// keep fields from breaking it apart.
#include <gtest/gtest.h>

#include "certsubject.h"

namespace {

// This fills commonName, organisation, country and email, which compose without error as the first
// case shows; each case changes only one or two fields through `with`, so the error it expects
// comes from that change.
SubjectFields Valid() {
    SubjectFields f;
    f.commonName = "abc";
    f.organisation = "xyz";
    f.country = "US";
    f.email = "a@b.example";
    return f;
}

// The composed order is CN, C, O, then L, ST and OU when they are set, with emailAddress last;
// unset optional fields are left out, and blanks inside a value are kept as typed.
TEST(CertSubject, ComposesThePartsInTheirOrder) {
    const auto with = [](auto change) {
        SubjectFields f = Valid();
        change(f);
        return f;
    };
    const struct {
        const char* name;
        SubjectFields fields;
        const char* subject;
    } cases[] = {
        {"required_only", Valid(), "CN=abc,C=US,O=xyz,emailAddress=a@b.example"},
        {"all", with([](SubjectFields& f) {
             f.orgUnit = "Ops";
             f.state = "Bavaria";
             f.locality = "Munich";
         }),
         "CN=abc,C=US,O=xyz,L=Munich,ST=Bavaria,OU=Ops,emailAddress=a@b.example"},
        {"blanks_kept", with([](SubjectFields& f) { f.commonName = "host "; }),
         "CN=host ,C=US,O=xyz,emailAddress=a@b.example"},
        {"non_ascii", with([](SubjectFields& f) { f.locality = wxString::FromUTF8("K\xc3\xb6ln"); }),
         "CN=abc,C=US,O=xyz,L=K\xc3\xb6ln,emailAddress=a@b.example"},
    };
    for (const auto& c : cases) {
        // The error starts as "stale", so a composer that left it untouched on success would fail:
        // success must clear it.
        wxString error = "stale";
        EXPECT_EQ(ComposeSubject(c.fields, error).utf8_string(), c.subject) << c.name;
        EXPECT_EQ(error, "") << c.name;
    }
}

TEST(CertSubject, RefusesWhatTheRequestCannotCarry) {
    const auto with = [](auto change) {
        SubjectFields f = Valid();
        change(f);
        return f;
    };
    // A comma or a backslash makes the composer return an empty subject; every other refusal still
    // returns the composed subject and only sets the error.
    const char* const kCharacter = "Certificate fields cannot contain \",\" or \"\\\".";
    const struct {
        const char* name;
        SubjectFields fields;
        const char* error;
        bool subjectEmptied;
    } cases[] = {
        {"email_without_at", with([](SubjectFields& f) { f.email = "ab.example"; }),
         "Invalid email address.", false},
        {"email_of_two", with([](SubjectFields& f) { f.email = "a@"; }),
         "Invalid email address.", false},
        {"short_cn", with([](SubjectFields& f) { f.commonName = "ab"; }), "Invalid domain.",
         false},
        {"short_cn_wins_over_email", with([](SubjectFields& f) {
             // With a short common name and a bad email together, the domain error wins, so the
             // common name's length of at least three is checked before the email.
             f.commonName = "ab";
             f.email = "x";
         }),
         "Invalid domain.", false},
        {"three_letter_country", with([](SubjectFields& f) { f.country = "USA"; }),
         "The country code must be two letters.", false},
        {"digit_country", with([](SubjectFields& f) { f.country = "U1"; }),
         "The country code must be two letters.", false},
        {"comma", with([](SubjectFields& f) { f.locality = "Munich, Bavaria"; }), kCharacter,
         true},
        {"backslash_at_end", with([](SubjectFields& f) { f.commonName = "host\\"; }), kCharacter,
         true},
        {"backslash_inside", with([](SubjectFields& f) { f.orgUnit = "a\\b"; }), kCharacter,
         true},
        {"comma_wins_over_short_cn", with([](SubjectFields& f) {
             // The comma in the state beats the short common name, so the character check comes
             // before all the others.
             f.commonName = "ab";
             f.state = ",";
         }),
         kCharacter, true},
        // What the request cannot carry: an empty value, one over X.509's upper bound for its
        // field or over 255 bytes, a character its string type cannot hold.
        {"empty_organisation", with([](SubjectFields& f) { f.organisation = ""; }),
         "The certificate subject gives O an empty value.", false},
        {"longest_common_name", with([](SubjectFields& f) { f.commonName = wxString(64, 'a'); }),
         "", false},
        {"long_common_name", with([](SubjectFields& f) { f.commonName = wxString(65, 'a'); }),
         "The value of CN in the certificate subject has 65 characters; CN may have at most 64.",
         false},
        {"long_locality", with([](SubjectFields& f) { f.locality = wxString(129, 'l'); }),
         "The value of L in the certificate subject has 129 characters; L may have at most 128.",
         false},
        {"non_ascii_email",
         with([](SubjectFields& f) { f.email = wxString::FromUTF8("j\xc3\xbcrgen@example.org"); }),
         "The value of emailAddress in the certificate subject may hold only ASCII characters.",
         false},
        {"long_in_bytes", with([](SubjectFields& f) {  // 128 characters, 256 bytes
             // Each appended character takes two bytes, so 128 of them stay within L's
             // 128-character bound yet reach 256 bytes, one past the 255-byte limit.
             for (int i = 0; i < 128; ++i)
                 f.locality += wxString::FromUTF8("\xc3\xb6");
         }),
         "The value of L in the certificate subject has 256 bytes; a subject value may have at "
         "most 255.",
         false},
        {"short_cn_wins_over_length", with([](SubjectFields& f) {
             // A 300-character OU breaks both bounds, yet the short common name is what gets
             // reported, so the domain check runs before the length checks.
             f.commonName = "ab";
             f.orgUnit = wxString(300, 'u');
         }),
         "Invalid domain.", false},
    };
    // Here subject.empty() tells the character refusals, which empty the subject, apart from every
    // other outcome, including success.
    for (const auto& c : cases) {
        wxString error;
        const wxString subject = ComposeSubject(c.fields, error);
        EXPECT_EQ(error.utf8_string(), c.error) << c.name;
        EXPECT_EQ(subject.empty(), c.subjectEmptied) << c.name;
    }
}

// The country's case is not checked: any two letters pass, while "USA" and "U1" above are refused.
TEST(CertSubject, TwoLettersOfEitherCaseAreACountry) {
    for (const char* country : {"US", "de", "Fr"}) {
        SubjectFields f = Valid();
        f.country = country;
        wxString error;
        ComposeSubject(f, error);
        EXPECT_EQ(error, "") << country;
    }
}

}  // namespace
