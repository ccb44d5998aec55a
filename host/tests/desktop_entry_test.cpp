#include "platform/desktop_entry.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

using nalvek::platform::desktopEntryExec;

struct ExecCase {
  const char* description;
  QString program;
  QString exec;  // as written in the file, after "Exec="
};

class DesktopEntryExec : public testing::TestWithParam<ExecCase> {};

// The file's string escapes are undone first, then the quoting; a literal backslash inside quotes
// therefore takes four, and % is doubled so it is not read as a field code.
TEST_P(DesktopEntryExec, QuotesAndEscapesTheProgramPath) {
  EXPECT_EQ(desktopEntryExec(GetParam().program, {"--hidden"}), GetParam().exec + R"( "--hidden")")
      << GetParam().description;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DesktopEntryExec,
    testing::Values(ExecCase{"plain", "/opt/Nalvek/nalvek", R"("/opt/Nalvek/nalvek")"},
                    ExecCase{"space and quote characters", "/home/a b/it's/nalvek", R"("/home/a b/it's/nalvek")"},
                    ExecCase{"percent", "/home/a/100%/nalvek %f", R"("/home/a/100%%/nalvek %%f")"},
                    ExecCase{"backslash", R"(/home/a\b/nalvek)", R"("/home/a\\\\b/nalvek")"},
                    ExecCase{"double quote", R"(/home/"a"/nalvek)", R"("/home/\\"a\\"/nalvek")"},
                    ExecCase{"dollar and backtick", "/home/$HOME/`id`", R"("/home/\\$HOME/\\`id\\`")"},
                    ExecCase{"line break and tab", "/home/a\nb\tc", R"("/home/a\nb\tc")"}));
