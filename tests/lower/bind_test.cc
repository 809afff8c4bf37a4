// Binding conditions and destructuring.
#include <gtest/gtest.h>
