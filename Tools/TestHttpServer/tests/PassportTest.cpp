// The passport double: the form fields it reads from a multipart body, and its answers to
// a real form post over HTTPS with the test CA.
#include "Passport.h"
#include "HttpServer.h"
#include "QorTestSupport.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Passport, ReadsTheFieldsOfAMultipartForm)
{
    // Only a line break followed by a delimiter ends a value, and a delimiter is the boundary
    // behind two dashes, with two more after it at the end of the body. The service part has no
    // content and must still count as a field, which makes three.
    const std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"username\"\r\n\r\nab\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\nse\r\ncret\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"service\"\r\n\r\n\r\n"
        "--XyZ--\r\n";
    // Quotes round the boundary are not part of it. A boundary that is missing or matches no
    // delimiter gives an empty result, not an error.
    struct Case {
        const char* what;
        std::string contentType;
        std::size_t fields;
    } cases[] = {
        {"plain boundary", "multipart/form-data; boundary=XyZ", 3},
        {"quoted boundary", "multipart/form-data; boundary=\"XyZ\"", 3},
        {"no boundary", "multipart/form-data", 0},
        {"another boundary", "multipart/form-data; boundary=Other", 0},
    };
    for (const Case& c : cases) {
        const auto fields = QorTest::Passport::formFields(c.contentType, body);
        ASSERT_EQ(fields.size(), c.fields) << c.what;
        if (c.fields == 3) {
            EXPECT_EQ(fields.at("username"), "ab");
            EXPECT_EQ(fields.at("password"), "se\r\ncret"); // a line break inside a value stays
            EXPECT_EQ(fields.at("service"), "");
        }
    }
}

// libcurl calls this for each header line, the status line included, so a test can look for the
// status code in the same text. The data has no terminating zero, hence the append by length, and
// returning any number but size * count would make libcurl abort the transfer.
size_t keepHeader(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Without a write callback libcurl would print the body to standard output.
size_t dropBody(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// Posts the form as the client's sign-on does; the response headers.
std::string post(const std::string& url, const std::string& caFile, const char* password)
{
    CURL* curl = curl_easy_init();
    curl_mime* form = curl_mime_init(curl);
    const std::pair<const char*, const char*> fields[] = {
        {"username", "ab"}, {"password", password}, {"service", "https://127.0.0.1/qor"}};
    for (const auto& [name, value] : fields) {
        curl_mimepart* part = curl_mime_addpart(form);
        curl_mime_name(part, name);
        curl_mime_data(part, value, CURL_ZERO_TERMINATED);
    }
    std::string headers;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Makes the request a multipart/form-data POST with a boundary libcurl picks. The handle only
    // refers to the form, so the form has to live until the transfer is over.
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, keepHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, dropBody);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    const CURLcode result = curl_easy_perform(curl);
    curl_mime_free(form);
    curl_easy_cleanup(curl);
    // A failed transfer comes back as text starting with "curl: ", so the checks that look for a
    // status fail and print the reason.
    return result == CURLE_OK ? headers : "curl: " + std::string(curl_easy_strerror(result));
}

TEST(Passport, AnswersTheLoginFormOverHttps)
{
    QorTest::TempDir folder("qor-passport");
    QorTest::TestCa ca;
    std::string error;
    ASSERT_TRUE(QorTest::makeTestCa(folder.path(), ca, &error)) << error;
    QorTest::HttpServer server(QorTest::HttpServer::Tls{ca.certFile, ca.keyFile});
    QorTest::Passport passport(server, "ST-42");
    ASSERT_TRUE(server.start()) << server.lastError();

    const std::string accepted = post(server.url("/cas/login"), ca.caFile, "secret");
    EXPECT_NE(accepted.find("302"), std::string::npos) << accepted;
    // The posted service has no query, so the ticket follows it after a "?": "/qor" becomes
    // "/qor?ticket=ST-42".
    EXPECT_NE(accepted.find("Location: https://127.0.0.1/qor?ticket=ST-42"), std::string::npos) << accepted;
    EXPECT_NE(accepted.find("Set-Cookie: CASTGC="), std::string::npos) << accepted;
    const std::string refused = post(server.url("/cas/login"), ca.caFile, QorTest::Passport::kWrongPassword);
    EXPECT_NE(refused.find("200"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("Location:"), std::string::npos) << refused;
    const std::string elsewhere = post(server.url("/other"), ca.caFile, "secret");
    EXPECT_NE(elsewhere.find("404"), std::string::npos) << elsewhere;

    const auto attempts = passport.attempts();
    // Three forms were posted, but the one to /other is not a sign-on and leaves no attempt, while
    // the refused one does.
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[0].username, "ab");
    EXPECT_EQ(attempts[0].password, "secret");
    EXPECT_EQ(attempts[0].service, "https://127.0.0.1/qor");
    EXPECT_TRUE(attempts[0].accepted);
    EXPECT_FALSE(attempts[1].accepted);
    server.stop();
}

size_t keepBody(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Gets the address as a browser does, without following redirects: the headers and body.
std::string get(const std::string& url, const std::string& caFile)
{
    CURL* curl = curl_easy_init();
    std::string response;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    // Headers and body go to one string, headers first as they arrive, so a case can look for a
    // status code or for page text in the same way.
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, keepHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keepBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return result == CURLE_OK ? response : "curl: " + std::string(curl_easy_strerror(result));
}

// The pages a browser opens answer in both schemes on the one port: the home page (its own,
// or a redirect to the home address), the sign-on and registration forms and password
// recovery; every other address is the server's as before.
TEST(Passport, ServesItsPagesInBothSchemesOnItsOnePort)
{
    QorTest::TempDir folder("qor-passport-pages");
    QorTest::TestCa ca;
    std::string error;
    ASSERT_TRUE(QorTest::makeTestCa(folder.path(), ca, &error)) << error;
    QorTest::HttpServer server(QorTest::HttpServer::Tls{ca.certFile, ca.keyFile});
    QorTest::Passport passport(server, "ST-42");
    server.setFile("a.txt", "file a");
    ASSERT_TRUE(server.start()) << server.lastError();
    const std::string host = "127.0.0.1:" + std::to_string(server.port());

    struct Case {
        std::string url;
        std::string expected; // a part of the response
    };
    // The openreg values 1 and 10 show that the registration form needs the exact value, as a
    // search for the text "openreg=1" would match both. The order of the cases is the order of the
    // visits checked below.
    const Case cases[] = {
        {"https://" + host + "/", "<title>Qor passport</title>"},
        {"http://" + host + "/", "<title>Qor passport</title>"},
        {"https://" + host + "/cas/login?service=http%3A%2F%2F" + host + "%2F&openreg=1",
         "<title>New account</title>"},
        {"https://" + host + "/cas/login?openreg=10", "<title>Sign in</title>"},
        {"https://" + host + "/cas/login", "<title>Sign in</title>"},
        {"http://" + host + "/users/find_pass", "<title>Find your password</title>"},
        {"http://" + host + "/files/a.txt", "file a"},
        {"https://" + host + "/files/a.txt", "file a"},
        {"http://" + host + "/users/other", "404"},
    };
    for (const Case& c : cases) {
        // The second get runs only when the check fails, since the message is not evaluated
        // otherwise. A passing case therefore makes one request, which the visit count below
        // relies on.
        EXPECT_NE(get(c.url, ca.caFile).find(c.expected), std::string::npos)
            << c.url << ": " << get(c.url, ca.caFile);
    }
    // From here on "/" answers with a redirect. Nothing has to listen at the new address, because
    // get does not follow it.
    passport.setHome("http://127.0.0.1:1/home.html");
    const std::string home = get("http://" + host + "/", ca.caFile);
    EXPECT_NE(home.find("302"), std::string::npos) << home;
    EXPECT_NE(home.find("Location: http://127.0.0.1:1/home.html\r\n"), std::string::npos) << home;

    // Each page visit, in its scheme, with its query as it came.
    const auto visits = passport.visits();
    // Six of the nine cases open a passport page, and the home redirect adds the seventh visit.
    // The two file requests and the 404 are not visits.
    ASSERT_EQ(visits.size(), 7u);
    EXPECT_EQ(visits[0].path, "/");
    EXPECT_TRUE(visits[0].secure);
    EXPECT_EQ(visits[1].path, "/");
    EXPECT_FALSE(visits[1].secure);
    EXPECT_EQ(visits[2].path, "/cas/login");
    EXPECT_EQ(visits[2].query, "service=http%3A%2F%2F" + host + "%2F&openreg=1");
    EXPECT_EQ(visits[5].path, "/users/find_pass");
    EXPECT_FALSE(visits[5].secure);
    EXPECT_EQ(visits.back().path, "/");
    EXPECT_FALSE(visits.back().secure);
    // Opening the sign-on page with GET is a visit and not an attempt, which takes a posted form.
    EXPECT_TRUE(passport.attempts().empty());
    server.stop();
}

} // namespace
