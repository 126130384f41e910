#pragma once
// "Return the error if there is one", in one line: the value of a successful
// std::expected, or an early return of its error. A GNU statement expression,
// which GCC and Clang both take.

#include <expected>
#include <utility>

#define QV_TRY(expression)                                                              \
  ({                                                                                    \
    auto&& qv_try_result_ = (expression);                                               \
    if (!qv_try_result_) return std::unexpected(std::move(qv_try_result_).error());     \
    std::move(qv_try_result_).value();                                                  \
  })
