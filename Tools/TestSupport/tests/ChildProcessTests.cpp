// The started-program helper on the system's own small programs: what reaches the program
// (arguments, folder, environment), where its output goes, and how it ends.
#include "ChildProcess.h"
#include "QorTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using QorTest::ChildProcess;

constexpr int kWaitMs = 10000;

int exitCode(ChildProcess& child)
{
    int status = 0;
    if (!child.wait(kWaitMs, status) || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

TEST(ChildProcess, ArgumentsFolderAndEnvironmentReachTheProgramAsGiven)
{
    QorTest::TempDir folder("qor-child");
    const std::string here = std::filesystem::current_path();

    // Words a shell would split, expand or act on arrive as they are, one argument each.
    {
        ChildProcess print("/usr/bin/printf", {"[%s]\\n", "two words", "it's", "$HOME", "a;b", "*", ""},
                           folder.path(), {}, std::string(), "out.txt");
        EXPECT_EQ(exitCode(print), 0);
    }
    EXPECT_EQ(QorTest::readText(folder.file("out.txt")), "[two words]\n[it's]\n[$HOME]\n[a;b]\n[*]\n[]\n")
        << "a relative output file is taken inside the working folder";

    // The program runs in the working folder; the test's own folder stays where it was.
    {
        ChildProcess pwd("/usr/bin/pwd", {}, folder.path(), {}, std::string(), folder.file("pwd.txt"));
        EXPECT_EQ(exitCode(pwd), 0);
    }
    EXPECT_EQ(QorTest::readText(folder.file("pwd.txt")),
              std::filesystem::canonical(folder.path()).string() + "\n");
    EXPECT_EQ(std::string(std::filesystem::current_path()), here);

    // A replaced variable has only its new value; an added one is there; the rest is kept.
    QorTest::ScopedEnv replaced("QOR_CHILD_TEST_REPLACED", "old");
    QorTest::ScopedEnv kept("QOR_CHILD_TEST_KEPT", "kept");
    {
        ChildProcess env("/usr/bin/env", {}, folder.path(),
                         {{"QOR_CHILD_TEST_REPLACED", "new"}, {"QOR_CHILD_TEST_ADDED", "added"}},
                         std::string(), "env.txt");
        EXPECT_EQ(exitCode(env), 0);
    }
    const std::string environment = "\n" + QorTest::readText(folder.file("env.txt"));
    EXPECT_NE(environment.find("\nQOR_CHILD_TEST_REPLACED=new\n"), std::string::npos) << environment;
    EXPECT_EQ(environment.find("QOR_CHILD_TEST_REPLACED=old"), std::string::npos) << environment;
    EXPECT_NE(environment.find("\nQOR_CHILD_TEST_ADDED=added\n"), std::string::npos) << environment;
    EXPECT_NE(environment.find("\nQOR_CHILD_TEST_KEPT=kept\n"), std::string::npos) << environment;
}

TEST(ChildProcess, OutputAndErrorsGoWhereTheyAreNamed)
{
    QorTest::TempDir folder("qor-child");
    QorTest::writeText(folder.file("present"), "");
    const std::vector<std::string> args{"present", "absent"};
    // ls lists what it finds on its output and complains about the rest on its errors.
    {
        ChildProcess apart("/usr/bin/ls", args, folder.path(), {}, "errors.txt", "output.txt");
        EXPECT_EQ(exitCode(apart), 2);
    }
    EXPECT_EQ(QorTest::readText(folder.file("output.txt")), "present\n");
    const std::string errors = QorTest::readText(folder.file("errors.txt"));
    EXPECT_NE(errors.find("absent"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("present"), std::string::npos) << errors;
    {
        ChildProcess together("/usr/bin/ls", args, folder.path(), {}, "both.txt", "both.txt");
        EXPECT_EQ(exitCode(together), 2);
    }
    const std::string both = QorTest::readText(folder.file("both.txt"));
    EXPECT_NE(both.find("present\n"), std::string::npos) << both;
    EXPECT_NE(both.find("absent"), std::string::npos) << both;
}

TEST(ChildProcess, AProgramThatCannotStartThrowsAndOneStillRunningIsEndedWithItsHelper)
{
    QorTest::TempDir folder("qor-child");
    EXPECT_THROW(ChildProcess("/usr/bin/qor-no-such-program", {}, folder.path()), std::runtime_error);
    EXPECT_THROW(ChildProcess("/usr/bin/true", {}, folder.file("no-such-folder")), std::runtime_error);

    {
        ChildProcess fails("/usr/bin/false", {}, folder.path());
        EXPECT_EQ(exitCode(fails), 1);
    }

    pid_t pid = -1;
    {
        ChildProcess sleeper("/usr/bin/sleep", {"60"}, folder.path());
        pid = sleeper.pid();
        int status = 0;
        EXPECT_FALSE(sleeper.wait(50, status)) << "sleep ended early";
    }
    // Killed and reaped: no process of that id is left, not even a zombie.
    errno = 0;
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

} // namespace
