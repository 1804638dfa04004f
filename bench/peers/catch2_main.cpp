// main() of the Catch2 suites of the peers benchmark.
#define CATCH_CONFIG_MAIN
#include <catch2/catch.hpp>
