#include "app/startup.hpp"

int main(int argc, char** argv) {
    return tavrin::run(argc, argv);
}
