// A throw-away embedded database for table engine tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "symbols/symbols.h"
#include "table/sqlite/sqlite_engine.h"
#include "table/table.h"

namespace testutil {

inline std::filesystem::path makeTempDir(const std::string& tag) {
    std::string tmpl = (std::filesystem::temp_directory_path() / ("orb-" + tag + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

class TempDb : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = makeTempDir("table");
        path_ = (dir_ / "data.db").string();
        std::string error;
        ASSERT_TRUE(rt::table::sqlite::connect(path_, true, &error)) << error;
        rt::vars().set("ZZDBE_NAME", rt::Value("SQLITE"));
        rt::table::areas().select(1);
    }
    void TearDown() override {
        rt::table::areas().closeAll();
        rt::table::sqlite::disconnect();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    rt::table::Engine& engine() { return *rt::table::findEngine("SQLITE"); }

    std::filesystem::path dir_;
    std::string path_;
};

}  // namespace testutil
