// Build step: asset_table_gen <dist dir> <output .cpp>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>

#include "asset_gen.hpp"

// Runs collection, table generation and rendering in sequence, exiting with 2 for a wrong argument
// count and 1 for a caught exception.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <dist dir> <output.cpp>\n", argv[0]);
    return 2;
  }
  try {
    // Finishes before the output is opened, so a failure here leaves an earlier output file
    // untouched.
    auto table = ravlo::tools::generate_table(ravlo::tools::collect_files(argv[1]));
    std::filesystem::create_directories(std::filesystem::path(argv[2]).parent_path());
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << ravlo::tools::render_source(table);
    out.close();
    // Tested after close, which flushes the buffer, so late write errors count too.
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[2]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "asset_table_gen: %s\n", error.what());
    return 1;
  }
  return 0;
}
