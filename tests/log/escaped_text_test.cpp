#include "log/escaped_text.h"

#include <string>

// What a selection hands on: the log's control bytes escaped line by line,
// its line breaks kept, its UTF-8 kept whole.
TEST(EscapedLines, ControlBytesEscapedLineBreaksKept) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"Result: failed\nReason: task kworker/0:1 would not freeze", "Result: failed\nReason: task kworker/0:1 would not freeze"},
        {"Reason: task \x1b]0;owned\x07 would not freeze\n", "Reason: task \\x1b]0;owned\\x07 would not freeze\n"},
        {"line\r\n\x1b[2J", "line\\x0d\n\\x1b[2J"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\xc2\x9b" "31m C1 CSI", "\\xc2\\x9b31m C1 CSI"},
        {"caf\xc3\xa9 \xe2\x86\x92 ok", "caf\xc3\xa9 \xe2\x86\x92 ok"},
        {"bad \xff\xc0\xaf end", "bad \\xff\\xc0\\xaf end"},
        {"\n\n", "\n\n"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(escaped_lines(c.text), c.expected);
    }
}

// X's STRING type is ISO 8859-1: what the UTF-8 text says in it.
TEST(Latin1Text, Utf8UpToU00FFKeptBeyondItAQuestionMark) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"plain ascii\n", "plain ascii\n"},
        {"caf\xc3\xa9 \xc2\xb0", "caf\xe9 \xb0"},
        {"\xe2\x86\x92 \xf0\x9f\x98\xb4", "? ?"},
        {"\xff cut \xc3", "? cut ?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(latin1_text(c.text), c.expected);
    }
}
