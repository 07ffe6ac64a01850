#pragma once

#include <map>
#include <string>

// Sends crash reports as a multipart form upload and keeps the daily count in a
// checkpoint file: three lines "GBP1", the UTC date of the last successful report as
// year * 10000 + month * 100 + day, and the number of reports sent on that date.
namespace Platform {

class ReportSender {
public:
    enum Result { Failed = 0, Rejected = 1, Succeeded = 2, Throttled = 3 };

    // Why the last send did not succeed, for the player.
    struct Failure {
        enum Kind {
            None,
            Throttled,          // today's limit is reached
            NoAddress,          // no address is set up
            AddressNotAllowed,  // the address breaks the transport rule (`detail`)
            RedirectNotAllowed, // the server sent the upload on to such an address (`detail`)
            TooManyRedirects,
            Network,     // no answer (`detail`: the transfer library's text)
            Rejected,    // a 4xx answer (`status`)
            ServerError, // any other answer that is not 2xx (`status`)
        };
        Kind kind = None;
        long status = 0;
        std::string detail;
    };

    // Redirects followed at most per upload.
    static constexpr int kMaxRedirects = 5;

    // The transport rule of every address an upload goes to, its redirects included:
    // https (with the peer verified), or plain http to 127.0.0.1 (a server on this
    // machine) as long as the upload has not been on https. `onHttps`: it has been.
    static bool isAllowedAddress(const std::string& url, bool onHttps);

    explicit ReportSender(const std::string& checkpointFile);

    void setMaxReportsPerDay(int count) { maxReportsPerDay = count; }
    int getMaxReportsPerDay() const { return maxReportsPerDay; }

    // Throttled when today's count has reached the maximum; Failed at once for an empty
    // address or one the transport rule refuses; otherwise posts the fields and the file
    // (as the part `fileName`) to the address, following redirects that keep to the rule
    // (307 and 308 post again, 301 to 303 go on with GET). Rejected for a 4xx answer,
    // Succeeded for 2xx (the checkpoint is then updated), Failed otherwise; lastFailure
    // says why.
    Result sendCrashReport(const std::string& url, const std::map<std::string, std::string>& fields,
                           const std::string& filePath, const std::string& fileName);

    const Failure& lastFailure() const { return failure; }

    // Authorities that verify https peers instead of the system's (empty: the system's).
    void setCaFile(const std::string& path) { caFile = path; }

    // What the checkpoint said when read (-1: no date).
    int lastDate() const { return date; }
    int count() const { return reportsOnDate; }

    // Today's UTC date as year * 10000 + month * 100 + day.
    static int todayUtc();
    // Tests move the clock.
    void setTodayForTesting(int day) { todayOverride = day; }
    void setTimeoutSeconds(long seconds) { timeoutSeconds = seconds; }

private:
    void readCheckpoint();
    bool writeCheckpoint() const;
    int today() const { return todayOverride != 0 ? todayOverride : todayUtc(); }

    std::string checkpointFile;
    int maxReportsPerDay = 0;
    int date = -1;
    int reportsOnDate = 0;
    int todayOverride = 0;
    long timeoutSeconds = 60;
    std::string caFile;
    Failure failure;
};

} // namespace Platform
