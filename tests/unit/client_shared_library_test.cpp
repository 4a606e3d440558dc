/*
 * Loads the C library under its Linux file name and checks that SharedLibrary fills typed function
 * pointers, and that failures wait in result() instead of being thrown.
 */
#include <gtest/gtest.h>

#include "client/shared_library.h"

namespace korvel {
namespace {

using FreeFunction = void (*)(void*);

TEST(SharedLibrary, BindsFunctionsOfALoadedLibrary) {
    FreeFunction release = nullptr;
    SharedLibrary library("libc.so.6", "libc");
    library.bind("free", release);
    EXPECT_TRUE(library.result().has_value());
    EXPECT_NE(release, nullptr);
}

TEST(SharedLibrary, SaysWhichLibraryFailedAndKeepsTheFirstFailure) {
    FreeFunction missing = nullptr;
    FreeFunction after = nullptr;
    SharedLibrary present("libc.so.6", "libc");
    present.bind("korvel_no_such_function", missing).bind("free", after);
    ASSERT_FALSE(present.result().has_value());
    EXPECT_TRUE(present.result().error().starts_with("could not load libc: "));
    EXPECT_NE(present.result().error().find("korvel_no_such_function"), std::string::npos);
    // The first test shows that `free` can be found, so a null pointer here means that bind does
    // nothing after an earlier failure.
    EXPECT_EQ(after, nullptr);

    SharedLibrary absent("libkorvel-absent.so.9", "the absent library");
    absent.bind("free", after);
    ASSERT_FALSE(absent.result().has_value());
    EXPECT_TRUE(absent.result().error().starts_with("could not load the absent library: "));
    // The message carries both the caller's description and the file name that failed to load.
    EXPECT_NE(absent.result().error().find("libkorvel-absent.so.9"), std::string::npos);
    EXPECT_EQ(after, nullptr);
}

}  // namespace
}  // namespace korvel
