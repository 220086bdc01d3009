// The translation unit that the tests' precompiled GoogleTest header is built with
// (tarvole_test_pch in tests/CMakeLists.txt): nothing of its own.
#include <gtest/gtest.h>
