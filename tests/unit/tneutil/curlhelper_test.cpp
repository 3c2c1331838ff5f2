/*
 * Tests CCURLHelper's header parsing, error texts and URL escaping, then runs real transfers
 * against a cpp-httplib server on loopback. Header lines are fed straight to OnHeader and read
 * back through GetResponseHeader. The EchoServer fixture records every request it receives and
 * answers with the method or the body, so the tests can compare what arrived with what AddHeader
 * set. These transfers show that request headers go with one transfer only, that an empty value
 * removes a header, and that a failing output stream makes Perform return CURLE_WRITE_ERROR.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <wx/mstream.h>

#include "tneutil/curlhelper.h"

namespace {

using tneutil::CCURLHelper;

class HeaderProbe : public CCURLHelper {
public:
    // Hands OnHeader one line at a time without any transfer, as line.size() items of one byte.
    void Feed(const std::string& line) { OnHeader(line.data(), 1, line.size()); }
};

struct HeaderCase {
    const char* name;  // what the lines show
    std::vector<std::string> lines;
    const char* asked;
    const char* value;
};

void PrintTo(const HeaderCase& c, std::ostream* out)
{
    *out << c.asked;
}

class ResponseHeaders : public testing::TestWithParam<HeaderCase> {};

TEST_P(ResponseHeaders, AreParsedLineByLine)
{
    HeaderProbe probe;
    for (const std::string& line : GetParam().lines)
        probe.Feed(line);
    // Absent and empty headers both read as "", as the Empty and NoColon cases show.
    EXPECT_EQ(probe.GetResponseHeader(GetParam().asked), GetParam().value);
}

// The status line yields no header. A repeated name joins its values with a comma and no space, as
// in "a=1,b=2". Blanks and tabs around the colon and the value are trimmed, and lookup ignores
// case. A value that is not valid UTF-8 reads back as empty.
INSTANTIATE_TEST_SUITE_P(
    Table, ResponseHeaders,
    testing::Values(HeaderCase{"AfterTheStatusLine", {"HTTP/1.1 200 OK\r\n", "Content-Type: text/plain\r\n"}, "Content-Type", "text/plain"},
                    HeaderCase{"RepeatedJoined", {"X-V: a=1\r\n", "X-V: b=2\r\n"}, "X-V", "a=1,b=2"},
                    HeaderCase{"NoBlankAfterColon", {"X-V:tight\r\n"}, "X-V", "tight"},
                    HeaderCase{"EmptyBeforeAnother", {"X-V:\r\n", "X-W: after\r\n"}, "X-W", "after"},
                    HeaderCase{"Empty", {"X-V:\r\n"}, "X-V", ""},
                    HeaderCase{"BlanksAroundColonAndValue", {"X-V : \t spaced\r\n"}, "X-V", "spaced"},
                    HeaderCase{"NameInAnyCase", {"content-type: application/json\r\n"}, "Content-Type", "application/json"},
                    HeaderCase{"NoColon", {"no colon here\r\n"}, "no colon here", ""},
                    HeaderCase{"NotUtf8", {"X-Bad: \xff\xfe\r\n"}, "X-Bad", ""}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

TEST(ErrorText, NamesTheCommonFailures)
{
    const CCURLHelper curl;
    // Four codes get the helper's own wording, while the SSL connect error gets libcurl's
    // curl_easy_strerror text.
    const std::pair<CURLcode, std::string> table[] = {
        {CURLE_COULDNT_RESOLVE_PROXY, "Could not resolve proxy server"},
        {CURLE_COULDNT_RESOLVE_HOST, "Could not resolve server host name"},
        {CURLE_COULDNT_CONNECT, "Connection to server failed"},
        {CURLE_OPERATION_TIMEDOUT, "Connection to server timed out"},
        {CURLE_SSL_CONNECT_ERROR, curl_easy_strerror(CURLE_SSL_CONNECT_ERROR)},
    };
    for (const auto& [code, text] : table)
        EXPECT_EQ(curl.GetErrorText(code).ToStdString(), text) << code;
}

TEST(CurlHelper, HasNoResponseCodeBeforeItsFirstTransfer)
{
    CCURLHelper curl;
    // -1 marks that no transfer has happened yet.
    EXPECT_EQ(curl.GetResponseCode(), -1);
}

TEST(CurlHelper, EscapesUrlText)
{
    CCURLHelper curl;
    // Space, '&', '=', '#' and each UTF-8 byte of é (C3 A9) become %XX in uppercase hex.
    EXPECT_EQ(curl.UrlEscape("a b&c=d#\xC3\xA9"), "a%20b%26c%3Dd%23%C3%A9");
}

// A plain HTTP server on loopback that echoes what it was sent.
class EchoServer : public testing::Test {
protected:
    void SetUp() override
    {
        server.Get("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            res.set_header("X-Count", std::to_string(seen.size()));
            res.set_content("got " + req.method, "text/plain");
        });
        server.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            res.set_content("got " + req.body, "text/plain");
        });
        // The server binds to whatever port is free; the loop below waits until it is listening,
        // so the first Perform is not refused.
        port = server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::yield();
        curl.SetURL("http://127.0.0.1:" + std::to_string(port) + "/echo");
    }
    void TearDown() override
    {
        client.reset();  // closes the kept-alive connection
        server.stop();
        thread.join();
    }
    void Record(const httplib::Request& req)
    {
        // The handlers run on the server's threads, so additions to seen are serialised; the tests
        // read seen only after Perform has returned.
        std::lock_guard<std::mutex> hold(lock);
        seen.push_back(req);
    }
    std::string Get()
    {
        wxMemoryOutputStream out;
        EXPECT_EQ(curl.Perform(out), CURLE_OK);
        // The body is copied out of the memory stream, sized to what Perform wrote into it.
        std::string body(out.GetSize(), '\0');
        out.CopyTo(body.data(), body.size());
        return body;
    }

    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::mutex lock;
    std::vector<httplib::Request> seen;
    // Held through a unique_ptr so that TearDown can destroy the helper before stopping the
    // server. curl is declared after client, so *client exists when the reference is bound.
    std::unique_ptr<CCURLHelper> client = std::make_unique<CCURLHelper>();
    CCURLHelper& curl = *client;
};

TEST_F(EchoServer, RequestHeadersBelongToOneTransfer)
{
    curl.AddHeader("X-Session", "old");
    curl.AddHeader("x-session", "s1");  // replaces, whatever the case
    EXPECT_EQ(Get(), "got GET");
    EXPECT_EQ(curl.GetResponseCode(), 200);
    EXPECT_EQ(curl.GetResponseHeader("X-Count"), "1");
    // The second transfer adds no header, and the server then sees no X-Session, so added headers
    // are cleared after each Perform. X-Count counts the requests seen, and the "x-count" lookup
    // ignores case.
    EXPECT_EQ(Get(), "got GET");
    EXPECT_EQ(curl.GetResponseHeader("x-count"), "2");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].get_header_value_count("X-Session"), 1u);
    EXPECT_EQ(seen[0].get_header_value("X-Session"), "s1");
    EXPECT_FALSE(seen[1].has_header("X-Session"));
    EXPECT_EQ(seen[0].version, "HTTP/1.1");
}

TEST_F(EchoServer, EmptyHeaderValueSuppressesLibcurlsOwn)
{
    // Setting the body on the handle makes the transfer a POST, which reaches the handler that
    // echoes the body.
    curl_easy_setopt(curl.GetHandle(), CURLOPT_POSTFIELDS, "body");
    // libcurl normally sends its own Accept header; an empty value here makes the request go out
    // with no Accept header at all.
    curl.AddHeader("Accept", "");
    EXPECT_EQ(Get(), "got body");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].has_header("Accept"));
}

TEST_F(EchoServer, AFailingStreamAbortsTheTransfer)
{
    class FullStream : public wxOutputStream {
        // Writes nothing and reports an error; libcurl ends a transfer whose write callback
        // accepts fewer bytes than it was given.
        size_t OnSysWrite(const void*, size_t) override
        {
            m_lasterror = wxSTREAM_WRITE_ERROR;
            return 0;
        }
    } full;
    EXPECT_EQ(curl.Perform(full), CURLE_WRITE_ERROR);
}

}  // namespace
