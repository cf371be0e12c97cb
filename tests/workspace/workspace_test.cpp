#include "fake_items.h"
#include <gtest/gtest.h>
