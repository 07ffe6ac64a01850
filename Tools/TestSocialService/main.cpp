// The local social service for running the game by hand: serves the social page given on
// the command line on 127.0.0.1, with two friends, until it is interrupted or terminated.
// Point the setting "SnsHost" at the address it prints.
#include "SocialService.h"

#include <csignal>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: TestSocialService <social page file>\n";
        return 2;
    }
    // Blocked before any thread starts, so every thread leaves the signals to sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    QorTest::SocialService service;
    if (!service.start(argv[1])) {
        std::cerr << service.lastError() << "\n";
        return 1;
    }
    service.addFriend({"cas-ann", "Ann", "", "1700000000", "online|1|"});
    service.addFriend({"cas-bob", "Bob", "bob", "1690000000", "online|0|"});
    std::cout << service.origin() << std::endl;
    int signal = 0;
    sigwait(&stopSignals, &signal);
    service.stop();
    return 0;
}
