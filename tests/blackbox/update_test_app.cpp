// The application for black-box tests of updates: the shipped entry point, and
// the update key taken from TAVRIN_TEST_UPDATE_PUBLIC_KEY so that tests can sign
// their own packages. Only this test build reads that variable.

#include <cstdlib>

#include "app/startup.hpp"
#include "update/verify.hpp"

int main(int argc, char** argv) {
    if (const char* key = std::getenv("TAVRIN_TEST_UPDATE_PUBLIC_KEY"))
        tavrin::update::override_update_public_key(key);
    return tavrin::run(argc, argv);
}
