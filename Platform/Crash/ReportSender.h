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

    explicit ReportSender(const std::string& checkpointFile);

    void setMaxReportsPerDay(int count) { maxReportsPerDay = count; }
    int getMaxReportsPerDay() const { return maxReportsPerDay; }

    // Throttled when today's count has reached the maximum; Failed at once for an empty
    // address; otherwise posts the fields and the file (as the part `fileName`) to the
    // address. Only http and https addresses are used. Rejected for a 4xx answer,
    // Succeeded for 2xx (the checkpoint is then updated), Failed otherwise.
    Result sendCrashReport(const std::string& url, const std::map<std::string, std::string>& fields,
                           const std::string& filePath, const std::string& fileName);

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
};

} // namespace Platform
