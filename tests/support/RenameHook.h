#pragma once
// Steps of a test's own around every rename this test program makes (renameat, as the writers call
// it), such as ending the program right before or right after a file takes its name. Linking this
// puts the hook in place for the whole program; it passes every rename on unchanged while no step is set.
#include <functional>

namespace testsupport {

using RenameStep = std::function<void(const char* to)>;

// before runs right before a rename to a name, after right after one that succeeded (either may be
// empty). Set them before the work starts, on a process of the test's own.
void OnRename(RenameStep before, RenameStep after);

}  // namespace testsupport
