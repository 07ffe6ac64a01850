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
    const std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"username\"\r\n\r\nab\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\nse\r\ncret\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"service\"\r\n\r\n\r\n"
        "--XyZ--\r\n";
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

size_t keepHeader(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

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
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, keepHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, dropBody);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    const CURLcode result = curl_easy_perform(curl);
    curl_mime_free(form);
    curl_easy_cleanup(curl);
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
    EXPECT_NE(accepted.find("Location: https://127.0.0.1/qor?ticket=ST-42"), std::string::npos) << accepted;
    EXPECT_NE(accepted.find("Set-Cookie: CASTGC="), std::string::npos) << accepted;
    const std::string refused = post(server.url("/cas/login"), ca.caFile, QorTest::Passport::kWrongPassword);
    EXPECT_NE(refused.find("200"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("Location:"), std::string::npos) << refused;
    const std::string elsewhere = post(server.url("/other"), ca.caFile, "secret");
    EXPECT_NE(elsewhere.find("404"), std::string::npos) << elsewhere;

    const auto attempts = passport.attempts();
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[0].username, "ab");
    EXPECT_EQ(attempts[0].password, "secret");
    EXPECT_EQ(attempts[0].service, "https://127.0.0.1/qor");
    EXPECT_TRUE(attempts[0].accepted);
    EXPECT_FALSE(attempts[1].accepted);
    server.stop();
}

} // namespace
