#pragma once
// The real program in its window under Xvfb with the scripted agent, a git
// checkout beside it, and its page's helpers at hand.

#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "page.hpp"
#include "qv_git/process.hpp"
#include "qv_testing/build_paths.hpp"
#include "qv_testing/git_world.hpp"
#include "webdriver.hpp"

namespace quorvell::testing {

class ProgramWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = world_.home.path() / "data";
    std::filesystem::create_directories(data_);
    use_folders(world_.home.path(), data_);
    before_start();
    open_window();
  }

  void TearDown() override {
    if (HasFailure() && session_) {
      // What the window showed when the test failed, for the one reading its output.
      try {
        save_screenshot(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-failure.png");
        std::cerr << "The page read:\n" << session_->script("return document.body.innerText;").get<std::string>() << "\n";
      } catch (const std::exception& error) {
        std::cerr << "The page could not be read: " << error.what() << "\n";
      }
    }
    stop_program();
    end_driver();
  }

  // What a suite changes in the program's surroundings before it starts.
  virtual void before_start() {}

  // Starts the program over the data folder, with a driver of its own, and
  // opens a session in its window.
  void open_window() {
    end_driver();
    ports_.emplace();
    port_ = ports_->driver.port();
    driver_ = start_window(qv_testing::build::program, *ports_);
    ASSERT_TRUE(driver_) << "the program or its driver never listened";
    auto session = open_session(port_);
    ASSERT_TRUE(session) << session.error();
    session_.emplace(port_, *session);
  }

  // Ends the session and the program, as closing the window does, and waits
  // until the program is gone. The driver stays, for what a test asks of it.
  void stop_program() {
    if (!session_) return;
    end_program(port_, session_->id(), driver_->pid(), std::chrono::seconds(20));
    session_.reset();
  }

  void end_driver() {
    if (!driver_) return;
    ::kill(-driver_->pid(), SIGTERM);
    driver_->wait();
    driver_.reset();
  }

  // The page's helpers, on the session and the checkout of the moment.
  Page page() { return Page(*session_, world_.repo); }
  std::string find(const std::string& css, const std::string& text, const std::string& how,
                   std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return page().find(css, text, how, limit);
  }
  std::string field(const std::string& label) { return page().field(label); }
  std::string button(const std::string& name, const std::string& within = "") { return page().button(name, within); }
  int count(const std::string& css, const std::string& text = "") { return page().count(css, text); }
  void wait_for_count(const std::string& css, const std::string& text, int n,
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    page().wait_for_count(css, text, n, limit);
  }
  template <class Took>
  void choose(const std::string& label, const std::string& text, Took&& took) {
    page().choose(label, text, std::forward<Took>(took));
  }
  template <class Step>
  void until_fresh(Step&& step) { page().until_fresh(std::forward<Step>(step)); }
  void type(const std::string& label, const std::string& text) { page().type(label, text); }
  void empty(const std::string& element) { page().empty(element); }
  void empty_field(const std::string& label) { page().empty_field(label); }
  void press(const std::string& key, bool control = false) { page().press(key, control); }
  void press_ctrl(const std::string& key) { page().press_ctrl(key); }
  void open_checkout_and_start(const std::string& title) { page().open_checkout_and_start(title); }
  void start_on_new_branch(const std::string& title, const std::string& shot = "") {
    page().start_on_new_branch(title, shot);
  }
  void show(const std::string& title) { page().show(title); }
  void start_in_new_checkout(const std::filesystem::path& folder, const std::string& branch, const std::string& title,
                             const std::string& shot) {
    page().start_in_new_checkout(folder, branch, title, shot);
  }
  void ask(const std::string& prompt, int turn_ends_after) { page().ask(prompt, turn_ends_after); }
  void save_screenshot(const std::string& name, const std::optional<std::string>& element = std::nullopt) {
    page().save_screenshot(name, element);
  }

  qv_testing::GitWorld world_;
  std::filesystem::path data_;
  int port_ = 0;
  std::optional<WindowPorts> ports_;
  std::optional<qv_git::process::Child> driver_;
  std::optional<Session> session_;
};

}  // namespace quorvell::testing
