#include "ReportSender.h"

#include <curl/curl.h>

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
    return size * count;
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
    return (utc.tm_year + 1900) * 10000 + (utc.tm_mon + 1) * 100 + utc.tm_mday;
}

void ReportSender::readCheckpoint()
{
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

ReportSender::Result ReportSender::sendCrashReport(const std::string& url,
                                                   const std::map<std::string, std::string>& fields,
                                                   const std::string& filePath, const std::string& fileName)
{
    const int day = today();
    if (date == day && reportsOnDate >= maxReportsPerDay) {
        return Throttled;
    }
    if (url.empty()) {
        return Failed;
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        return Failed;
    }
    curl_mime* form = curl_mime_init(curl);
    for (const auto& [name, value] : fields) {
        curl_mimepart* part = curl_mime_addpart(form);
        curl_mime_name(part, name.c_str());
        curl_mime_data(part, value.data(), value.size());
    }
    if (!filePath.empty()) {
        curl_mimepart* part = curl_mime_addpart(form);
        curl_mime_name(part, fileName.c_str());
        curl_mime_filedata(part, filePath.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "QorCrashReport/1.0 (Linux)");
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    if (rc == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    }
    curl_mime_free(form);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) {
        return Failed;
    }
    if (status >= 400 && status <= 499) {
        return Rejected;
    }
    if (status < 200 || status > 299) {
        return Failed;
    }
    if (date != day) {
        date = day;
        reportsOnDate = 0;
    }
    ++reportsOnDate;
    writeCheckpoint();
    return Succeeded;
}

} // namespace Platform
