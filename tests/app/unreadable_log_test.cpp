// What --list says when the kernel log cannot be read, from the words the
// real journalctl (systemd's journal access check) and util-linux dmesg
// print in each case.
#include "app/unreadable_log.h"

#include <string>

namespace {

const std::string UNAVAILABLE = "cannot read kernel log (journalctl and dmesg both unavailable)";
const std::string NO_FILES = "No journal files were opened due to insufficient permissions.\n";
const std::string HINT =
    "Hint: You are currently not seeing messages from other users and the system.\n"
    "      Users in groups 'adm', 'systemd-journal' can see all messages.\n"
    "      Pass -q to turn off this notice.\n";
const std::string RESTRICTED = "dmesg: read kernel buffer failed: Operation not permitted\n";

const std::string GROUP_ADVICE =
    "dozetrack: to read the journal, add yourself to the systemd-journal group:\n"
    "dozetrack:   sudo usermod -a -G systemd-journal $USER   (then log out and in again)\n";
const std::string RESTRICT_ADVICE =
    "let every user read dmesg, until the next boot (kernel.dmesg_restrict=1 keeps it from them):\n"
    "dozetrack:   sudo sysctl kernel.dmesg_restrict=0\n";

TEST(UnreadableLog, QuotesTheCommandsAndSaysWhatToDoWhereTheCauseIsKnown) {
    struct Case {
        const char* what;
        std::string journal;
        std::string dmesg;
        std::string text;
    };
    const Case cases[] = {
        {"no journal file opened, dmesg restricted", NO_FILES, RESTRICTED,
         "dozetrack: " + UNAVAILABLE + "\n" + "dozetrack: journalctl: " + NO_FILES +
             "dozetrack: " + RESTRICTED + GROUP_ADVICE + "dozetrack: or " + RESTRICT_ADVICE},
        {"only the user's own journal, dmesg restricted", HINT, RESTRICTED,
         "dozetrack: " + UNAVAILABLE + "\n" +
             "dozetrack: journalctl: Hint: You are currently not seeing messages from other users and the system.\n"
             "dozetrack: journalctl: Users in groups 'adm', 'systemd-journal' can see all messages.\n"
             "dozetrack: journalctl: Pass -q to turn off this notice.\n"
             "dozetrack: " + RESTRICTED + GROUP_ADVICE + "dozetrack: or " + RESTRICT_ADVICE},
        {"a readable but empty journal, dmesg restricted", "", RESTRICTED,
         "dozetrack: " + UNAVAILABLE + "\n" + "dozetrack: " + RESTRICTED + "dozetrack: " + RESTRICT_ADVICE},
        {"both missing: the shell's words, no advice", "",
         "/bin/sh: 1: exec: dmesg: not found\n",
         "dozetrack: " + UNAVAILABLE + "\ndozetrack: dmesg: /bin/sh: 1: exec: dmesg: not found\n"},
        {"nothing said at all", "", "", "dozetrack: " + UNAVAILABLE + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(unreadable_log_text(UNAVAILABLE, c.journal, c.dmesg), c.text);
    }
}

TEST(UnreadableLog, AJournalClosedToTheUserIsToldBesideDmesgsSleeps) {
    EXPECT_EQ(hidden_journal_text(NO_FILES), "dozetrack: journalctl: " + NO_FILES +
                                                 "dozetrack: the journal's kernel lines are closed to you: these are "
                                                 "dmesg's sleeps, of this boot only\n" +
                                                 GROUP_ADVICE);
    EXPECT_EQ(hidden_journal_text(""), "");
    EXPECT_EQ(hidden_journal_text("No journal files were found.\n"), "");
}

TEST(UnreadableLog, QuotedWordsAreBoundedAndCannotMoveTheCursor) {
    // An escape sequence, a carriage return inside a line, blank lines, and more lines than are quoted.
    // A C1 CSI and a byte that is not UTF-8 are escaped as the list's log text is.
    const std::string words = "\n  a\x1b[2Jb\rc\xc2\x9b" "31m\xff  \n\n2\n3\n4\n5\n6\n7\n8\n";
    EXPECT_EQ(quoted_command_words("dmesg", words),
              "dozetrack: dmesg: a\\x1b[2Jb\\x0dc\\xc2\\x9b31m\\xff\n"
              "dozetrack: dmesg: 2\ndozetrack: dmesg: 3\ndozetrack: dmesg: 4\ndozetrack: dmesg: 5\n"
              "dozetrack: dmesg: 6\n");
    EXPECT_EQ(quoted_command_words("dmesg", std::string(1000, 'x')).size(),
              std::string("dozetrack: dmesg: \n").size() + 300);
}

}  // namespace
