// The local social service for running the game by hand: serves the social page given on
// the command line on 127.0.0.1, with two friends, until stdin closes. Point the setting
// "SnsHost" at the printed address.
#include "SocialService.h"

#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: TestSocialService <social page file>\n";
        return 2;
    }
    QorTest::SocialService service;
    if (!service.start(argv[1])) {
        std::cerr << service.lastError() << "\n";
        return 1;
    }
    service.addFriend({"cas-ann", "Ann", "", "1700000000", "online|1|"});
    service.addFriend({"cas-bob", "Bob", "bob", "1690000000", "online|0|"});
    std::cout << service.origin() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    service.stop();
    return 0;
}
