// The texts shown for the reasons the connection reports when it ends, in each language
// the client ships.
#include "Game.h"

#include "LocalizedText.h"
#include "MessageProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace {

TEST(DisconnectReason, LocalizedTextOrTheUnderscoredReason)
{
    LanguageTable languages(Kest::AString(QOR_INSTALL_ROOT "/"));
    languages.setLanguage("ENG");
    EXPECT_EQ(Game::disconnectReasonText("connection reset").getString(), "The connection was reset.");
    // Without a text the reason is shown with its spaces and colons made "_", not upper-cased.
    EXPECT_EQ(Game::disconnectReasonText("odd: line noise").getString(), "odd__line_noise");

    // Every reason the connection reports has its text in every language.
    for (const char* language : {"ENG", "CHS"}) {
        languages.setLanguage(language);
        ASSERT_EQ(languages.getLanguage(), language);
        for (int error : {0, ECONNRESET, ECONNREFUSED, ETIMEDOUT, ECONNABORTED, ENETUNREACH, EHOSTUNREACH,
                          ENETDOWN, EHOSTDOWN, EMSGSIZE, ENOBUFS, EPROTO}) {
            std::string underscored = MessageProcessor::errorText(error);
            std::replace(underscored.begin(), underscored.end(), ' ', '_');
            EXPECT_NE(Game::disconnectReasonText(MessageProcessor::errorText(error)).getString(), underscored)
                << language << ": " << underscored;
        }
    }
}

} // namespace
