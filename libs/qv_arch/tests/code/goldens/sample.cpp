/*
 * A class that sums positive sides and a function that counts matching integers through a lambda.
 */
#include <vector>

namespace shapes {

class Area {
 public:
  double of(const std::vector<double>& sides) const {
    double total = 0;
    for (double side : sides) total += side > 0 ? side : 0;
    return total;
  }
};

int count(const std::vector<int>& xs) {
  auto positive = [](int x) { return x > 0; };
  int n = 0;
  // For {3, 0, -1, -2} this counts 3 and -1, so n ends at 2.
  for (int x : xs) if (positive(x) || x == -1) ++n;
  return n;
}

}  // namespace shapes
