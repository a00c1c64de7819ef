// Round trips over slices of the corpus files; filled in below.
#include <gtest/gtest.h>
