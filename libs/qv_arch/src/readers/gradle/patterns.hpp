#pragma once
// The sixteen fixed patterns of the Gradle reader, compiled once and shared.

#include "qv_model/pattern.hpp"

namespace qv_arch::readers::gradle {

struct Patterns {
  qv_model::pattern::Pattern accessor;     // projects.a.b
  qv_model::pattern::Pattern project_dir;  // project(':x').projectDir = file('f')
  qv_model::pattern::Pattern api;
  qv_model::pattern::Pattern computed;     // project(name): a path the text does not hold
  qv_model::pattern::Pattern plugins;      // a plugins block at a line's start
  qv_model::pattern::Pattern project;      // project(':x')
  qv_model::pattern::Pattern quoted;
  qv_model::pattern::Pattern constraints;
  qv_model::pattern::Pattern not_applied;  // apply false
  qv_model::pattern::Pattern plugin;       // one line of a plugins block
  qv_model::pattern::Pattern classpath;
  qv_model::pattern::Pattern catalog;      // implementation(libs.x)
  qv_model::pattern::Pattern test;
  qv_model::pattern::Pattern optional;
  qv_model::pattern::Pattern apply;        // apply plugin: 'x'
  qv_model::pattern::Pattern include;      // include and includeFlat
};

// Null only if a pattern failed to compile, which none does.
const Patterns* patterns();

bool found(const qv_model::pattern::Search& search);
bool matches(const qv_model::pattern::Pattern& pattern, std::string_view text);
std::string_view group(std::string_view text, const qv_model::pattern::Search& search, std::size_t index);

}  // namespace qv_arch::readers::gradle
