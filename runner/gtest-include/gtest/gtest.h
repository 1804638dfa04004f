#pragma once
// Stands in for GoogleTest's header: a test file written for GoogleTest
// builds against the runner unchanged when this folder comes first on its
// include path (CMake target ScenarioRunner::gtest_main).
#include "scenario/gtest.hpp"
