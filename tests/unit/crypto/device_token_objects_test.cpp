// The object browser's and the TOTP keys' services on the simulated device: what they tell a
// caller of a login that failed, and when; and which object a command acts on when others of
// its class share its ID and label.
#include <algorithm>
#include <functional>

#include "device_fixture.h"
#include "openssl_util.h"
#include "token_objects.h"

namespace {

using TokenObjectsTest = DeviceTest;

// Each operation of the object browser, on an object that need not exist.
const struct {
    const char* name;
    std::function<ObjectOutcome(TokenObjects&)> run;
} kOperations[] = {
    {"listing",
     [](TokenObjects& objects) {
         std::vector<ListedObject> listed;
         return objects.ReadAllObjects(listed);
     }},
    {"new label",
     [](TokenObjects& objects) { return objects.SetObjectLabel({CKO_SECRET_KEY, "1", "a"}, "b"); }},
    {"new ID",
     [](TokenObjects& objects) { return objects.SetObjectId({CKO_SECRET_KEY, "1", "a"}, "2"); }},
    {"deletion",
     [](TokenObjects& objects) { return objects.DeleteObject({CKO_SECRET_KEY, "1", "a"}); }},
};

// A refused password is told while the token is still open, so that its state after the
// refusal is read in the same hold; the caller's words reach the outcome.
TEST_F(TokenObjectsTest, ARefusedLoginIsToldWhileTheTokenIsOpen) {
    const std::string wrong = "wrongpass";
    for (const auto& operation : kOperations) {
        SCOPED_TRACE(operation.name);
        std::vector<CK_RV> told;
        long sessionsOpen = -1, modulesHeld = -1;
        TokenObjects objects(&log, slot, wrong, [&](CK_RV rv, std::string& error) {
            told.push_back(rv);
            sessionsOpen = sim.counter("sessions");
            modulesHeld = sim.counter("initialized");
            error += " (told)";
        });
        const ObjectOutcome outcome = operation.run(objects);
        EXPECT_EQ(outcome.step, ObjectOutcome::kLogin);
        EXPECT_EQ(outcome.rv, CKR_PIN_INCORRECT);
        EXPECT_EQ(outcome.error, "Qorv Login failed. (told)");
        EXPECT_EQ(told, std::vector<CK_RV>{CKR_PIN_INCORRECT});
        EXPECT_EQ(sessionsOpen, 1);
        EXPECT_EQ(modulesHeld, 1);
        EXPECT_EQ(sim.counter("sessions"), 0);
        EXPECT_EQ(sim.counter("initialized"), 0);
    }
}

// A module that does not start is no login failure: nothing is told and nobody logs in.
TEST_F(TokenObjectsTest, AModuleThatDoesNotStartIsNoLoginFailure) {
    for (const auto& operation : kOperations) {
        SCOPED_TRACE(operation.name);
        sim.control("calls clear");
        sim.control("inject C_Initialize 0x6");
        bool told = false;
        TokenObjects objects(&log, slot, pin, [&](CK_RV, std::string&) { told = true; });
        const ObjectOutcome outcome = operation.run(objects);
        EXPECT_EQ(outcome.step, ObjectOutcome::kModule);
        EXPECT_EQ(outcome.rv, CKR_FUNCTION_FAILED);
        EXPECT_FALSE(told);
        EXPECT_EQ(sim.calls("C_Login"), 0u);
    }
}

// Objects that share their class, ID and label, made by the test.
class NamesakesTest : public DeviceTest {
protected:
    // A TOTP key as the enrolment stores it (sensitive: its secret never shows).
    void Totp(const std::string& id, unsigned char secret) {
        ASSERT_EQ(TotpKeys::Store(&log, slot, pin, id, std::vector<unsigned char>(20, secret), true),
                  CKR_OK);
    }
    // A certificate of its own key, labelled "pair".
    void Certificate(const std::string& id) {
        ossl::Key key = ossl::NewEcKey("prime256v1");
        ossl::Cert cert = ossl::SelfSignedCert(key.get(), id.c_str());
        ossl::WriteFile(Path("cert.pem"), ossl::CertPem(cert.get()));
        std::string error;
        ASSERT_EQ(crypto.ImportCertificate(error, slot, "pair",
                                           reinterpret_cast<const unsigned char*>(id.data()),
                                           id.size(), Path("cert.pem")),
                  CKR_OK)
            << error;
    }
    void DestroyOne(CK_OBJECT_CLASS cls, const std::string& id) {
        OpenToken token(crypto, slot, pin);
        const auto found = token.FindById(cls, id);
        ASSERT_FALSE(found.empty());
        ASSERT_EQ(crypto.DestroyObject(token.session(), found[0]), CKR_OK);
    }
    // Each object of the class with this ID on the token: what the test tells it by (a
    // secret key's check value, a certificate's value), beside its fingerprint.
    std::vector<std::pair<std::string, std::string>> Objects(CK_OBJECT_CLASS cls,
                                                              const std::string& id) {
        OpenToken token(crypto, slot, pin);
        std::vector<std::pair<std::string, std::string>> objects;
        for (CK_OBJECT_HANDLE object : token.FindById(cls, id)) {
            const auto told = token.Attribute(
                object, cls == CKO_CERTIFICATE ? CKA_VALUE : CKA_CHECK_VALUE);
            std::string fingerprint;
            EXPECT_EQ(crypto.ReadObjectFingerprint(token.handle(), object, fingerprint), CKR_OK);
            objects.emplace_back(std::string(told.begin(), told.end()), fingerprint);
        }
        std::sort(objects.begin(), objects.end());
        return objects;
    }
};

// A listing tells namesakes apart by what the token shows of them; a deletion of one listed
// row removes an object with that row's fingerprint, or refuses and removes nothing when
// the token no longer holds the objects listed.
TEST_F(NamesakesTest, ACommandActsOnTheObjectOfTheRowChosen) {
    enum Listed { kAlone, kAlike, kDifferent };
    const struct {
        const char* id;  // of the namesakes, also the case's name
        CK_OBJECT_CLASS cls;
        std::function<void(const std::string&)> before, meanwhile;
        Listed listed;
        size_t chosen;  // the row deleted
        ObjectOutcome::Step step;
    } cases[] = {
        {"totp-different-secrets", CKO_SECRET_KEY,
         [this](const std::string& id) { Totp(id, 'a');
             Totp(id, 'b'); }, nullptr,
         kDifferent, 1, ObjectOutcome::kDone},
        {"totp-equal-secrets", CKO_SECRET_KEY,
         [this](const std::string& id) { Totp(id, 'a');
             Totp(id, 'a'); }, nullptr,
         kAlike, 1, ObjectOutcome::kDone},
        {"certificate-pair", CKO_CERTIFICATE,
         [this](const std::string& id) { Certificate(id);
             Certificate(id); },
         nullptr, kDifferent, 0, ObjectOutcome::kDone},
        {"namesake-added-since", CKO_SECRET_KEY,
         [this](const std::string& id) { Totp(id, 'a');
             Totp(id, 'b'); },
         [this](const std::string& id) { Totp(id, 'a');
             Totp(id, 'b'); },
         kDifferent, 0, ObjectOutcome::kChanged},
        {"first-namesake-added-since", CKO_SECRET_KEY,
         [this](const std::string& id) { Totp(id, 'a'); },
         [this](const std::string& id) { Totp(id, 'b'); }, kAlone, 0,
         ObjectOutcome::kChanged},
        {"one-of-two-alike-gone", CKO_SECRET_KEY,
         [this](const std::string& id) { Totp(id, 'a');
             Totp(id, 'a'); },
         [this](const std::string& id) { DestroyOne(CKO_SECRET_KEY, id); }, kAlike,
         0, ObjectOutcome::kChanged},
        {"all-gone", CKO_SECRET_KEY,
         [this](const std::string& id) { Totp(id, 'a');
             Totp(id, 'b'); },
         [this](const std::string& id) {
             DestroyOne(CKO_SECRET_KEY, id);
             DestroyOne(CKO_SECRET_KEY, id);
         },
         kDifferent, 0, ObjectOutcome::kNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        c.before(c.id);
        TokenObjects service(&log, slot, pin);
        std::vector<ListedObject> listed;
        ASSERT_TRUE(service.ReadAllObjects(listed).ok());
        std::vector<ObjectKey> rows;
        for (const ListedObject& object : listed)
            if (object.cls == c.cls && object.row.id == c.id)
                rows.push_back({object.cls, object.row.id, object.row.label, object.fingerprint});
        ASSERT_EQ(rows.size(), c.listed == kAlone ? 1u : 2u);
        if (c.listed == kAlone)
            EXPECT_EQ(rows[0].fingerprint, "") << "read only for namesakes";
        else
            EXPECT_EQ(rows[0].fingerprint == rows[1].fingerprint, c.listed == kAlike);

        if (c.meanwhile)
            c.meanwhile(c.id);
        auto expected = Objects(c.cls, c.id);
        const ObjectKey key = KeyOfRow(rows, c.chosen);
        EXPECT_EQ(service.DeleteObject(key).step, c.step);
        if (c.step == ObjectOutcome::kDone) {
            const auto gone = std::find_if(expected.begin(), expected.end(), [&](const auto& o) {
                return o.second == rows[c.chosen].fingerprint;
            });
            ASSERT_NE(gone, expected.end());
            expected.erase(gone);
        }
        EXPECT_EQ(Objects(c.cls, c.id), expected);
    }
}

// A new ID that another object of the class has is refused in the words key generation
// uses, and the token keeps every object as it was; an ID that only objects of other
// classes have, or the object's own, is taken.
TEST_F(NamesakesTest, ANewIdThatAnotherObjectOfItsClassHasIsRefused) {
    std::string error;
    for (const char* id : {"03", "04"})
        ASSERT_EQ(crypto.GenerateECKeyPair(error, slot, pin, "pair", id, 0, 256, true, true, false),
                  CKR_OK)
            << error;
    Totp("t1", 'a');
    Totp("t2", 'b');
    Certificate("c1");
    Certificate("c2");
    const struct {
        ObjectKey object;
        const char* id;
        const char* refusal;  // null when the ID is taken
    } cases[] = {
        {{CKO_PRIVATE_KEY, "04", "pair"}, "03",
         "A private key with the ID \"03\" is already on the token."},
        {{CKO_PUBLIC_KEY, "04", "pair"}, "03",
         "A public key with the ID \"03\" is already on the token."},
        {{CKO_SECRET_KEY, "t2", "2fa"}, "t1", "A secret key with the ID \"t1\" is already on the token."},
        {{CKO_CERTIFICATE, "c2", "pair"}, "c1",
         "A certificate with the ID \"c1\" is already on the token."},
        {{CKO_SECRET_KEY, "t2", "2fa"}, "03", nullptr},  // only key pairs have it
        {{CKO_CERTIFICATE, "c2", "pair"}, "c2", nullptr},  // its own
    };
    // What the token shows of each object of the class with the ID.
    const auto Fingerprints = [this](CK_OBJECT_CLASS cls, const std::string& id) {
        OpenToken token(crypto, slot, pin);
        std::vector<std::string> fingerprints;
        for (CK_OBJECT_HANDLE object : token.FindById(cls, id)) {
            fingerprints.emplace_back();
            EXPECT_EQ(crypto.ReadObjectFingerprint(token.handle(), object, fingerprints.back()),
                      CKR_OK);
        }
        std::sort(fingerprints.begin(), fingerprints.end());
        return fingerprints;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.object.id) + " to " + c.id);
        const auto before = Fingerprints(c.object.cls, c.id);
        const auto moved = Fingerprints(c.object.cls, c.object.id);
        TokenObjects service(&log, slot, pin);
        const ObjectOutcome outcome = service.SetObjectId(c.object, c.id);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(outcome.ok());
            EXPECT_EQ(Fingerprints(c.object.cls, c.id).size(), before.size() + (c.object.id != c.id));
            continue;
        }
        EXPECT_EQ(outcome.step, ObjectOutcome::kIdTaken);
        EXPECT_EQ(outcome.error, c.refusal);
        EXPECT_EQ(Fingerprints(c.object.cls, c.id), before);
        EXPECT_EQ(Fingerprints(c.object.cls, c.object.id), moved);
    }
}

// A TOTP code is only ever computed with a key the service listed, in its logged-in session.
TEST_F(TokenObjectsTest, ATotpCodeNeedsAListedKey) {
    ASSERT_EQ(TotpKeys::Store(&log, slot, pin, "k1", std::vector<unsigned char>(20, 'x'), true),
              CKR_OK);
    TotpKeys keys(&log);
    std::string code;
    sim.control("calls clear");
    EXPECT_EQ(keys.Code(0, 6, 1, code), CKR_USER_NOT_LOGGED_IN) << "before Open";
    ASSERT_EQ(keys.Open(slot, pin), CKR_OK);
    EXPECT_EQ(keys.Code(0, 6, 1, code), CKR_ARGUMENTS_BAD) << "before ListKeys";
    std::vector<std::string> ids;
    ASSERT_EQ(keys.ListKeys(ids), CKR_OK);
    EXPECT_EQ(ids, std::vector<std::string>{"k1"});
    EXPECT_EQ(keys.Code(1, 6, 1, code), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(sim.calls("C_SignInit"), 0u);
    EXPECT_EQ(keys.Code(0, 6, 1, code), CKR_OK);
    EXPECT_EQ(code.size(), 6u);
}

}  // namespace
