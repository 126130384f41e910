// Go files read by the Go reader and linked by the resolver: a package's
// methods join the type another of its files declares, and one package's
// use of another's types and functions links through its import.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "code/resolve/code_graph_dump.hpp"
#include "code/resolve/source_tree.hpp"

namespace qv_arch::code::golang {
namespace {

using resolve::testing::module_in;
using resolve::testing::SourceTree;

TEST(GoLinked, AMethodJoinsItsReceiverTypeDeclaredInAnotherFile) {
  SourceTree tree;
  tree.modules = {module_in("go:store", "shop/store", graph::Ecosystem::go),
                  module_in("go:cart", "shop/cart", graph::Ecosystem::go)};
  tree.edges = {{"go:cart", "go:store"}};
  tree.read("shop/store/store.go",
            "package store\n\ntype Store struct {\n\titems map[string]Item\n}\n\ntype Item struct{}\n")
      .read("shop/store/find.go", "package store\n\nfunc (s *Store) Find(id string) Item {\n\treturn s.items[id]\n}\n")
      .read("shop/cart/cart.go",
            "package cart\n\nimport \"acme/shop/store\"\n\ntype Cart struct {\n\tshop *store.Store\n}\n\n"
            "func (c *Cart) Add(id string) store.Item {\n\treturn c.shop.Find(id)\n}\n")
      .read("shop/cart/list.go",
            "package cart\n\nimport st \"acme/shop/store\"\n\ntype List struct {\n\titems []st.Item\n}\n\n"
            "func Fresh() *List { return st.Open() }\n")
      .read("shop/store/open.go", "package store\n\nfunc Open() *Store { return &Store{} }\n");
  const auto graph = tree.resolved();
  SCOPED_TRACE(resolve::testing::dump(graph));

  const auto store = std::ranges::find(graph.types, std::string("type:go:store#store.Store"), &resolve::TypeNode::id);
  ASSERT_NE(store, graph.types.end());
  EXPECT_EQ(store->file, "shop/store/store.go");
  std::vector<std::string> members;
  for (const auto& member : store->members) members.push_back(member.name);
  EXPECT_EQ(members, (std::vector<std::string>{"Find", "items"}));
  EXPECT_EQ(graph.functions.at("shop/store/find.go").front().owner, "type:go:store#store.Store");

  const auto edge = [&](std::string_view from, std::string_view to) -> const resolve::CodeEdge* {
    for (const auto& each : graph.edges_from(from)) {
      if (each.to == to) return &each;
    }
    return nullptr;
  };
  // The method's signature, in its own file, is its type's use.
  const auto* method = edge("type:go:store#store.Store", "type:go:store#store.Item");
  ASSERT_NE(method, nullptr);
  EXPECT_EQ(method->place, (graph::Place{"shop/store/find.go", 3, std::nullopt}));
  EXPECT_TRUE(method->uses.contains(UseKind::signature));
  const auto* field = edge("type:go:cart#cart.Cart", "type:go:store#store.Store");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->uses, (std::set<UseKind>{UseKind::field}));
  // A function reached through an aliased import links the files.
  EXPECT_NE(edge("file:shop/cart/list.go", "file:shop/store/open.go"), nullptr);
  EXPECT_TRUE(graph.file_edges.contains({"shop/cart/list.go", "shop/store/open.go"}));
}

}  // namespace
}  // namespace qv_arch::code::golang
