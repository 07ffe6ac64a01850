/*
 * Uploads one crash report as a multipart form and limits how many succeed per UTC day. The
 * constructor loads the date and count from the checkpoint file, and sendCrashReport checks them
 * before it looks at the address. The transfer then runs hop by hop: each redirect target has to
 * pass isAllowedAddress before the next request is made. What went wrong is collected in
 * `failure`, which also decides the result after the loop. Only a 2xx answer raises the count and
 * rewrites the checkpoint.
 */
#include "ReportSender.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

namespace Platform {

namespace {

// A number text that is wholly a decimal integer (sign allowed).
bool parseInt(const std::string& text, int& value)
{
    if (text.empty()) {
        return false;
    }
    // stol stops at the first character that is no digit, so `used` exposes leftovers: "4x" gives
    // 1 for a length of 2. On failure `value` is left alone, which lets readCheckpoint keep its
    // defaults.
    std::size_t used = 0;
    try {
        const long v = std::stol(text, &used, 10);
        if (used != text.size() || v < -2147483647L || v > 2147483647L) {
            return false;
        }
        value = static_cast<int>(v);
        return true;
    } catch (...) {
        return false;
    }
}

size_t discard(char*, size_t size, size_t count, void*)
{
    // libcurl takes any other number than the full size as a write error and ends the transfer.
    // Without this callback the answer would go to standard output.
    return size * count;
}

// The scheme (lower case) and host of an address as the transfer library reads it: a
// prefix test would take "http://127.0.0.1:@elsewhere/" for this machine.
bool schemeAndHost(const std::string& url, std::string& scheme, std::string& host)
{
    CURLU* parsed = curl_url();
    if (!parsed) {
        return false;
    }
    char* schemePart = nullptr;
    char* hostPart = nullptr;
    // With flags 0 an address without a scheme is refused instead of being completed by a guess.
    // Both outputs are assigned only when all three steps succeed.
    const bool ok = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                    curl_url_get(parsed, CURLUPART_SCHEME, &schemePart, 0) == CURLUE_OK &&
                    curl_url_get(parsed, CURLUPART_HOST, &hostPart, 0) == CURLUE_OK;
    if (ok) {
        scheme = schemePart;
        host = hostPart;
        for (char& c : scheme) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    curl_free(schemePart);
    curl_free(hostPart);
    curl_url_cleanup(parsed);
    return ok;
}

} // namespace

ReportSender::ReportSender(const std::string& checkpoint) : checkpointFile(checkpoint)
{
    readCheckpoint();
}

int ReportSender::todayUtc()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // tm_year counts from 1900 and tm_mon from 0: 126, 11 and 14 give 20260000 + 1200 + 14 =
    // 20261214.
    return (utc.tm_year + 1900) * 10000 + (utc.tm_mon + 1) * 100 + utc.tm_mday;
}

void ReportSender::readCheckpoint()
{
    // Set first, so that each early return leaves "no date, no reports". Date and count are parsed
    // independently; a bad date keeps the count, which then has no effect because -1 matches no
    // day.
    date = -1;
    reportsOnDate = 0;
    std::ifstream in(checkpointFile, std::ios::binary);
    if (!in) {
        return;
    }
    std::string magic;
    std::string dateLine;
    std::string countLine;
    std::getline(in, magic);
    if (magic != "GBP1") {
        return;
    }
    std::getline(in, dateLine);
    std::getline(in, countLine);
    int value = 0;
    if (parseInt(dateLine, value)) {
        date = value;
    }
    if (parseInt(countLine, value)) {
        reportsOnDate = value;
    }
}

bool ReportSender::writeCheckpoint() const
{
    // The new text goes to a neighbouring file that then replaces the old one in a single step, so
    // a failed write leaves the previous checkpoint intact. The inner block closes the stream
    // before the rename.
    const std::string temp = checkpointFile + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            return false;
        }
        out << "GBP1\n" << date << "\n" << reportsOnDate << "\n";
        out.flush();
        if (!out) {
            return false;
        }
    }
    return std::rename(temp.c_str(), checkpointFile.c_str()) == 0;
}

bool ReportSender::isAllowedAddress(const std::string& url, bool onHttps)
{
    std::string scheme;
    std::string host;
    if (!schemeAndHost(url, scheme, host)) {
        return false;
    }
    return scheme == "https" || (scheme == "http" && !onHttps && host == "127.0.0.1");
}

ReportSender::Result ReportSender::sendCrashReport(const std::string& url,
                                                   const std::map<std::string, std::string>& fields,
                                                   const std::string& filePath, const std::string& fileName)
{
    // The check after the transfer loop relies on `kind` being None unless this call sets it.
    failure = Failure();
    // Read once, so an upload that runs past midnight counts for the day on which it began.
    const int day = today();
    if (date == day && reportsOnDate >= maxReportsPerDay) {
        failure.kind = Failure::Throttled;
        return Throttled;
    }
    if (url.empty()) {
        failure.kind = Failure::NoAddress;
        return Failed;
    }
    // Reports hold memory of the crashed client: they travel encrypted, except to a
    // server on this machine.
    if (!isAllowedAddress(url, false)) {
        failure.kind = Failure::AddressNotAllowed;
        failure.detail = url;
        return Failed;
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        failure.kind = Failure::Network;
        failure.detail = "the transfer could not be set up";
        return Failed;
    }
    curl_mime* form = curl_mime_init(curl);
    for (const auto& [name, value] : fields) {
        curl_mimepart* part = curl_mime_addpart(form);
        curl_mime_name(part, name.c_str());
        // The explicit length lets a value contain zero bytes.
        curl_mime_data(part, value.data(), value.size());
    }
    if (!filePath.empty()) {
        curl_mimepart* part = curl_mime_addpart(form);
        curl_mime_name(part, fileName.c_str());
        curl_mime_filedata(part, filePath.c_str());
    }
    // libcurl keeps a pointer to this buffer, so it has to live until the handle is cleaned up.
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "QorCrashReport/1.0 (Linux)");
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Each redirect is looked at here before it is followed.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The limit holds for each request, not for the whole chain: 60 seconds and five redirects
    // allow up to 360 seconds.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);

    std::string address = url;
    bool onHttps = false;
    bool post = true;
    long status = 0;
    for (int hop = 0;; ++hop) {
        std::string scheme;
        std::string host;
        // Stays true once set, so a chain that has touched https cannot go back to plain http.
        onHttps = onHttps || (schemeAndHost(address, scheme, host) && scheme == "https");
        curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
        if (post) {
            curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
        } else {
            // Takes the handle off the form that an earlier hop attached; the form itself is still
            // freed below.
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        }
        errorText[0] = '\0';
        const CURLcode rc = curl_easy_perform(curl);
        if (rc != CURLE_OK) {
            failure.kind = Failure::Network;
            failure.detail = errorText[0] ? errorText : curl_easy_strerror(rc);
            break;
        }
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // Belongs to the handle and must not be freed here. It is copied into `address` before the
        // next request can invalidate it.
        char* next = nullptr;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next);
        if (status < 300 || status > 399 || !next || !*next) {
            break;
        }
        // hop is 0 for the first request, so with a bound of 5 the sixth answer may not redirect
        // any more.
        if (hop == kMaxRedirects) {
            failure.kind = Failure::TooManyRedirects;
            break;
        }
        if (!isAllowedAddress(next, onHttps)) {
            failure.kind = Failure::RedirectNotAllowed;
            failure.detail = next;
            break;
        }
        address = next;
        // As browsers do: only 307 and 308 ask for the same request again.
        post = post && (status == 307 || status == 308);
    }
    curl_mime_free(form);
    curl_easy_cleanup(curl);
    if (failure.kind != Failure::None) {
        return Failed;
    }
    if (status >= 400 && status <= 499) {
        failure.kind = Failure::Rejected;
        failure.status = status;
        return Rejected;
    }
    // A 3xx answer that names no target also ends up here.
    if (status < 200 || status > 299) {
        failure.kind = Failure::ServerError;
        failure.status = status;
        return Failed;
    }
    if (date != day) {
        date = day;
        reportsOnDate = 0;
    }
    ++reportsOnDate;
    // The result is ignored because the report has already arrived. If writing fails, the count in
    // memory still limits this object.
    writeCheckpoint();
    return Succeeded;
}

} // namespace Platform
