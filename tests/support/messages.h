// Message box texts that several test programs look for, exactly as the
// launcher shows them.
#pragma once

namespace testing_support {

// The question about the backups an earlier, unfinished run left.
inline constexpr char kRecoveryQuestion[] =
    "Product was previously exited abnormally!!\n\nWould you like to restore the Windows INI "
    "files?";

}  // namespace testing_support
