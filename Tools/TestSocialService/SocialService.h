#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace QorTest {

// The social service as the game's social page sees it, on 127.0.0.1 (a port the system
// picks), for tests and for running the game by hand:
//   GET  /api/game_interface/   the social page (the file given to start)
//   POST /api/connect           the page has come up; answered with an empty list
//   POST /api/call              one call of the game: {"function": name, "args": [texts]},
//                               recorded; answered with the notifications it brings about
//   POST /api/poll              the notifications pushed since the last poll (held up to
//                               about 2 s while there are none)
// Answers to /api/call and /api/poll are {"notifications": [JSON texts]}, each text one
// "Sns.notify_message" argument. A friend list request brings about the friends' profiles
// and statuses set with addFriend. While failing, the page is answered 503 with no body,
// which the browser reports as a page that failed to load. Every answer closes its
// connection.
class SocialService {
public:
    struct Call {
        std::string function;
        std::vector<std::string> args;
    };
    struct Friend {
        std::string casId;
        std::string name;
        std::string avatar;
        std::string lastLogin;
        // The "login_status" payload ("online|1|").
        std::string status;
    };

    SocialService();
    ~SocialService();
    SocialService(const SocialService&) = delete;
    SocialService& operator=(const SocialService&) = delete;

    // Reads the page and starts listening; false (with lastError) when either fails.
    bool start(const std::string& pageFile);
    void stop();
    std::uint16_t port() const { return boundPort; }
    // "http://127.0.0.1:<port>"
    std::string origin() const;
    const std::string& lastError() const { return error; }

    void addFriend(const Friend& f);
    // Queues one notification text for the page's next poll.
    void push(const std::string& notification);
    // A notification in the service's form: {"Message": [casId, payload, kind]}.
    static std::string notification(const std::string& casId, const std::string& payload,
                                    const std::string& kind);
    void setFailing(bool failing);

    std::vector<Call> calls() const;
    std::size_t connects() const;
    // When each request for the page arrived, failed ones included.
    std::vector<std::chrono::steady_clock::time_point> pageRequests() const;

private:
    void acceptLoop();
    void serve(int fd);
    std::string answerCall(const std::string& body);
    std::string takePushed(bool wait);

    std::string page;
    std::string error;
    int listenFd = -1;
    std::uint16_t boundPort = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptThread;

    mutable std::mutex mutex; // guards everything below
    std::condition_variable pushedOrStopping;
    std::vector<std::thread> workers;
    std::set<int> openFds;
    std::vector<Call> recorded;
    std::vector<Friend> friends;
    std::deque<std::string> pushed;
    std::vector<std::chrono::steady_clock::time_point> pageTimes;
    std::size_t connectCount = 0;
    bool failing = false;
};

} // namespace QorTest
