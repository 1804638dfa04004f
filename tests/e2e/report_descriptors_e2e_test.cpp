// A scenario that moves descriptor 1 (dup2 of a file of its own) or closes
// every descriptor above 2 and opens a file in their place: the report
// still goes where the caller sent it, or the run ends on a write error
// with one line, and never writes into the scenario's file nor commits a
// document that is not whole.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "json_lines.hpp"
#include "junit_validation.hpp"
#include "process.hpp"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string kOlderReport = "<?xml version=\"1.0\"?><testsuites/>\n";

TEST(ReportDescriptors, WhatAScenarioDoesToItsDescriptorsCannotMoveTheReport) {
  struct Row {
    std::string scenario;
    int status;
    std::string err;  // all of standard error
  };
  const std::vector<Row> rows = {
      {"points_stdout_at_its_file", 0, ""},
      {"closes_every_descriptor_then_opens_its_file", 101,
       "error: io error when listing tests: Uncategorized: Bad file descriptor (os error 9)\n"},
  };
  for (const Row& row : rows) {
    for (const std::string form : {"pretty", "json", "junit file"}) {
      for (const std::string workers : {"1", "4"}) {
        SCOPED_TRACE(row.scenario + ", " + form + ", " + workers + " workers");
        const std::string folder = e2e::temp_dir();
        const std::string own_file = folder + "/own.txt";
        const std::string xml_file = folder + "/report.xml";
        std::filesystem::remove(own_file);
        e2e::RunSpec launch{.program = e2e::fixture_program("fixture_descriptor_tricks"),
                            .args = {"--exact", "a_passes", row.scenario, "--test-threads", workers},
                            .env = {{"FIXTURE_FILE", own_file}}};
        if (form == "json") {
          launch.args.insert(launch.args.end(), {"--format", "json", "-Z", "unstable-options"});
          launch.env["SCENARIO_BOOTSTRAP"] = "1";
        }
        if (form == "junit file") {
          std::ofstream(xml_file, std::ios::binary) << kOlderReport;
          launch.env["XML_OUTPUT_FILE"] = xml_file;
        }
        const auto r = e2e::run(launch);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, row.status) << r.err;
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(read_file(own_file), "the scenario's own line\n");
        if (form == "json") e2e::expect_json_lines(r.out);
        if (row.status == 0) {
          EXPECT_NE(r.out.find(form == "json" ? "\"type\": \"suite\", \"event\": \"ok\"" : "test result: ok. 2 passed"),
                    std::string::npos)
              << r.out;
        }
        if (form == "junit file") {
          if (row.status == 0) {
            e2e::expect_valid_junit_file(xml_file);
          } else {
            EXPECT_EQ(read_file(xml_file), kOlderReport);
          }
          for (const auto& entry : std::filesystem::directory_iterator(folder))
            EXPECT_NE(entry.path().filename().string().rfind(".", 0), 0u) << entry.path();
        }
      }
    }
  }
}

}  // namespace
