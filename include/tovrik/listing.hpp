// The words of the listing and of `test` moved to words.hpp, which says what
// they are; this name stays so that programs that include it still build.
#pragma once

#include "tovrik/words.hpp"
