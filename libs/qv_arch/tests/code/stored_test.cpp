/*
 * Pins down the CBOR form of a Facts record from both sides. The writing tests compare to_cbor
 * with bytes put together by hand from the cbor_build helpers, then read them back. The reading
 * tests feed hand-made items to from_cbor through check(), which expects either a record or an
 * exact error text. Most inputs start from empty_pairs() and change a single key, so a failure
 * points at that key. The reader is looser than the writer: it takes other key orders, tags and
 * longer encodings, but refuses missing or doubled record fields and nesting beyond 256 levels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "qv_arch/code/facts.hpp"
#include "qv_testing/cbor_build.hpp"

namespace qv_arch::code {
namespace {

using qv_model::Bytes;
using qv_model::testing::array;
using qv_model::testing::boolean;
using qv_model::testing::bytes;
using qv_model::testing::chunked_text;
using qv_model::testing::Fields;
using qv_model::testing::indefinite_array;
using qv_model::testing::indefinite_map;
using qv_model::testing::Item;
using qv_model::testing::map;
using qv_model::testing::map_of;
using qv_model::testing::null;
using qv_model::testing::Pair;
using qv_model::testing::raw;
using qv_model::testing::set;
using qv_model::testing::sint;
using qv_model::testing::tag;
using qv_model::testing::to_hex;
using qv_model::testing::uint;
using qv_model::testing::undefined;
using qv_model::testing::with;
using qv_model::testing::without;

// The pairs of the empty record as the writer puts them, in order.
Fields empty_pairs() {
  // Fourteen keys are written even when nothing is in them. The other seven, such as package and
  // through, appear only when they hold something, which is why they are missing here. The order
  // matters, because the writing tests compare whole byte strings.
  Fields pairs;
  for (const char* key : {"types", "additions", "imports", "uses", "reached"}) pairs.emplace_back(key, array({}));
  pairs.emplace_back("loose", boolean(false));
  for (const char* key : {"bindings", "calls", "arities", "values", "test_files", "digests"}) {
    pairs.emplace_back(key, array({}));
  }
  pairs.emplace_back("outside", uint(0));
  pairs.emplace_back("functions", array({}));
  return pairs;
}

// The empty record's pairs with `key` set to `value` (added at the end when new).
Item facts_map(std::initializer_list<std::pair<std::string_view, Item>> changes) {
  // Rows that are compared byte for byte rely on set() leaving a key that already exists in its
  // place; only a new key goes last.
  Fields pairs = empty_pairs();
  for (const auto& [key, value] : changes) pairs = set(pairs, key, value);
  return map_of(pairs);
}

Item use_map(Item line, Item by = null()) {
  // The four keys stand in the writer's order. `line` comes in as an encoded item so that a row
  // can choose its exact bytes, and `by` is null unless given, as the writer puts an absent owner.
  return map({{"name", "Shape"}, {"by", std::move(by)}, {"line", std::move(line)}, {"how", "code"}});
}

// Matches a Span of {1, 2, 0, 9}, the value used by the facts that are compared with it.
Item span_map() { return map({{"line", uint(1)}, {"end_line", uint(2)}, {"start", uint(0)}, {"end", uint(9)}}); }

// All nine keys of a type, in the writer's order. The values agree with `plain` in the writing
// test, so changing one here means changing the other.
Fields type_pairs() {
  return {{"name", "Shape"},
          {"scope", ""},
          {"kind", "struct"},
          {"word", "struct"},
          {"abstract_", boolean(false)},
          {"visibility", "public"},
          {"span", span_map()},
          {"supers", array({})},
          {"members", array({})}};
}

// A record of one type whose `key` holds `value`.
Item type_with(std::string_view key, Item value) {
  // The other eight keys stay valid, so an error from reading the record can only come from the
  // value put in.
  return facts_map({{"types", array({map_of(set(type_pairs(), key, std::move(value)))})}});
}

TEST(FactsStoredForm, IsWrittenByteForByte) {
  Facts empty;
  Bytes empty_bytes = empty.to_cbor();
  // One byte for the map header, 110 for the fourteen keys with a length byte each, and one byte
  // for each of the fourteen values: 1 + 110 + 14 = 125. The error offsets in the refusal test are
  // built on this size.
  ASSERT_EQ(empty_bytes.size(), 125u);
  // 0xa0 marks a map and the low bits carry its entry count: 0xa0 + 14 = 0xae.
  EXPECT_EQ(empty_bytes.front(), 0xae);

  struct Case {
    const char* name;
    Facts facts;
    Item expected;
  };
  auto made = [](auto change) {
    Facts facts;
    change(facts);
    return facts;
  };
  // Carries no supers or members, to show that a type writes these lists as empty arrays, unlike
  // the optional keys of the record, which are left out.
  TypeFact plain{.name = "Shape", .kind = TypeKind::struct_, .word = "struct", .span = {1, 2, 0, 9}};
  // CBOR puts an integer up to 23 into its first byte, so 23 is 17 in hex, while 24 needs a second
  // byte and becomes 18 18. The largest 64-bit digest takes a lead byte of 1b and eight more. The
  // writer has to choose the shortest form for each. The `values` row is sorted by byte, not by
  // alphabet: "B" is 0x42 and so precedes "a", which is 0x61, and "ab" falls between "a" and "b".
  std::vector<Case> cases = {
      {"the empty record", Facts{}, map_of(empty_pairs())},
      {"package alone makes fifteen entries, after functions", made([](Facts& f) { f.package = "geo"; }),
       map_of(with(empty_pairs(), {{"package", "geo"}}))},
      {"through comes after functions and loose names, before package", made([](Facts& f) {
         f.package = "geo";
         f.loose_names = {"main"};
         f.through = {Through{.import = std::nullopt, .name = "Shape", .line = 3}};
       }),
       map_of(
           with(empty_pairs(),
                {{"loose_names", array({"main"})},
                 {"through", array({map({{"by", null()}, {"import", null()}, {"name", "Shape"}, {"line", uint(3)}})})},
                 {"package", "geo"}}))},
      {"the per-language fields in field order", made([](Facts& f) {
         f.exporters = {{"Shape", "GEO_API"}};
         f.export_macros = {"GEO_API"};
         f.paths = {"geo/shape.h"};
         f.looked_in = {"geo"};
       }),
       [] {
         // Taking functions off the end lets it be added again between paths and looked_in, where
         // the writer puts it once the optional keys are present.
         Fields pairs = empty_pairs();
         pairs.pop_back();  // functions come after the first three
         return map_of(with(pairs, {{"exporters", map({{"Shape", "GEO_API"}})},
                                    {"export_macros", array({"GEO_API"})},
                                    {"paths", array({"geo/shape.h"})},
                                    {"functions", array({})},
                                    {"looked_in", array({"geo"})}}));
       }()},
      {"a line of 23 takes one byte and an absent by is null",
       made([](Facts& f) { f.uses = {Use{.name = "Shape", .line = 23}}; }),
       facts_map({{"uses", array({use_map(raw("17"))})}})},
      {"a line of 24 takes two bytes",
       made([](Facts& f) { f.uses = {Use{.name = "Shape", .by = shared_text("draw"), .line = 24}}; }),
       facts_map({{"uses", array({use_map(raw("18 18"), "draw")})}})},
      {"the largest digest takes nine bytes", made([](Facts& f) { f.digests = {UINT64_MAX}; }),
       facts_map({{"digests", array({raw("1b ff ff ff ff ff ff ff ff")})}})},
      {"an arity without types writes null",
       made([](Facts& f) { f.arities = {Arity{.of = "Shape", .method = "area", .params = 0}}; }),
       facts_map(
           {{"arities", array({map({{"of", "Shape"}, {"method", "area"}, {"params", uint(0)}, {"types", null()}})})}})},
      {"a call without by writes null", made([](Facts& f) { f.calls = {Call{.on = "s", .member = "area"}}; }),
       facts_map({{"calls", array({map({{"by", null()}, {"on", "s"}, {"member", "area"}})})}})},
      {"a type without supers or members writes empty arrays", made([&](Facts& f) { f.types = {plain}; }),
       type_with("kind", "struct")},
      {"an open implements writes null, a member all five keys", made([](Facts& f) {
         f.additions = {Addition{.to = "Shape",
                                 .supers = {Super{.name = "Draw", .line = 4}},
                                 .members = {Member{.name = "draw",
                                                    .kind = MemberKind::function,
                                                    .visibility = Visibility::private_,
                                                    .line = 5,
                                                    .abstract_ = true}},
                                 .span = {1, 2, 0, 9}}};
       }),
       facts_map({{"additions",
                   array({map({{"to", "Shape"},
                               {"supers", array({map({{"name", "Draw"}, {"line", uint(4)}, {"implements", null()}})})},
                               {"members", array({map({{"name", "draw"},
                                                       {"kind", "function"},
                                                       {"visibility", "private"},
                                                       {"line", uint(5)},
                                                       {"abstract_", boolean(true)}})})},
                               {"span", span_map()}})})}})},
      {"values are written in ascending byte order", made([](Facts& f) {
         f.values = {"b", "B", "a", "ab"};
       }),
       facts_map({{"values", array({"B", "a", "ab", "b"})}})},
      {"an import keeps its names, and a function all five keys", made([](Facts& f) {
         f.imports = {Import::of("geo", 1, {Named{"Shape", "Shape"}, Named{"area", "size"}})};
         f.functions = {functions::FunctionFact{"draw", 2, 4, 3, 7}};
       }),
       facts_map({{"imports", array({map({{"spec", "geo"},
                                          {"line", uint(1)},
                                          {"names", array({map({{"name", "Shape"}, {"alias", "Shape"}}),
                                                           map({{"name", "area"}, {"alias", "size"}})})},
                                          {"exported", boolean(false)}})})},
                  {"functions", array({map({{"name", "draw"},
                                            {"start", uint(2)},
                                            {"end", uint(4)},
                                            {"complexity", uint(3)},
                                            {"digest", uint(7)}})})}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Hex text makes a mismatch readable in the failure message, and comparing every byte catches
    // a changed key order that reading back would not notice.
    EXPECT_EQ(to_hex(c.facts.to_cbor()), to_hex(c.expected.bytes));
    // The same bytes must also give the record back, so an expected form that the reader cannot
    // take fails here.
    auto back = Facts::from_cbor(c.facts.to_cbor());
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, c.facts);
  }
}

TEST(FactsStoredForm, EveryFieldComesBack) {
  // All 21 fields of the record are filled, so a field that the writer or the reader forgets makes
  // the comparison at the end fail. A new field belongs here as well, or its loss would go unseen.
  Facts facts;
  facts.types = {TypeFact{.name = "Inner",
                          .scope = "outer.Shape",
                          .kind = TypeKind::interface,
                          .word = "trait",
                          .abstract_ = true,
                          .visibility = Visibility::hidden,
                          .span = {3, 9, 20, 200},
                          .supers = {Super{"Base", 3, false}, Super{"Draw", 3, true}},
                          .members = {Member{"area", MemberKind::method, Visibility::internal, 4, true}}}};
  facts.additions = {Addition{"Shape", {Super{"Draw", 11, true}}, {}, {10, 12, 210, 260}}};
  facts.imports = {Import::new_("std.io", 1), Import{"geo", 2, {Named{"*", "*"}}, true}};
  // One use has an owner and one has none, so both a text and a null make the trip.
  facts.uses = {Use{"Shape", shared_text("run"), 5, UseKind::signature}, Use{"Point", nullptr, 6, UseKind::test}};
  facts.reached = {Reach{shared_text("run"), "x"}, Reach{nullptr, "y"}};
  facts.loose = true;
  facts.bindings = {Binding{shared_text("run"), "run::s", "Shape", UseKind::field, 7}};
  facts.calls = {Call{shared_text("run"), "s", "area"}};
  facts.arities = {Arity{"Shape", "scale", 2, "(int,String)"}};
  facts.values = {"Point"};
  facts.test_files = {"src/tests.rs", "src/tests/mod.rs"};
  // Deliberately out of order: digests keep the order they were given in, whereas `values` are
  // written sorted.
  facts.digests = {1, 0, UINT64_MAX};
  // 2^40 does not fit in 32 bits, so a narrower integer on either side would lose it.
  facts.outside = 1ull << 40;
  facts.exporters = {{"A", "X_API"}, {"B", "Q_DECL_EXPORT"}};
  facts.export_macros = {"X_API"};
  facts.paths = {"a/b.h"};
  // 4294967295 is 2^32 - 1, the largest complexity the reader takes; the refusal test uses one
  // more.
  facts.functions = {functions::FunctionFact{"Shape.area", 4, 6, 4294967295u, 99}};
  facts.loose_names = {"main"};
  facts.through = {Through{shared_text("run"), 1, "Shape", 2}};
  facts.package = "geo.shapes";
  facts.looked_in = {"geo", "std"};

  auto back = Facts::from_cbor(facts.to_cbor());
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, facts);
  // Writing the record that was read must give the same bytes again, so storing it repeatedly does
  // not change its form.
  EXPECT_EQ(back->to_cbor(), facts.to_cbor());
  // The scope and the name are joined with a dot. A type without a scope gives its bare name, with
  // no dot in front.
  EXPECT_EQ(back->types[0].qualified(), "outer.Shape.Inner");
  EXPECT_EQ(TypeFact{.name = "Shape"}.qualified(), "Shape");
}

// What reading one stored form gives: the record, or the error's exact text.
struct Read {
  const char* name;
  Item input;
  // The alternative chosen tells check() what to expect: a Facts means that reading must succeed,
  // a text that it must fail with just this message.
  std::variant<Facts, std::string> expected;
};

// Covers four outcomes: the right or wrong kind of result, for rows that expect a record and for
// rows that expect an error. None of the checks ends the loop, so one failing row does not hide
// those after it.
void check(const std::vector<Read>& cases) {
  for (const Read& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = Facts::from_cbor(c.input.bytes);
    if (const auto* facts = std::get_if<Facts>(&c.expected)) {
      if (read) {
        EXPECT_EQ(*read, *facts);
      } else {
        ADD_FAILURE() << read.error().text();
      }
    } else if (read) {
      ADD_FAILURE() << "read a record";
    } else {
      // std::get cannot throw here, as a row that holds no Facts holds a text. The whole message
      // is compared, so rewording an error in the reader means changing these rows.
      EXPECT_EQ(read.error().text(), std::get<std::string>(c.expected));
    }
  }
}

// `depth` arrays, each holding the next.
Item nested(int depth) {
  // 0x81 is an array of one item, and the closing 0x00 is the integer 0. Laying the bytes out flat
  // instead of wrapping items in one another keeps the row of 100,000 levels cheap and free of
  // recursion.
  Bytes bytes(static_cast<std::size_t>(depth), 0x81);
  bytes.push_back(0x00);
  return Item(bytes);
}

// Starts from a valid function and applies the changes to it. A changed key moves to the end,
// which is fine for reading but would not do for a comparison of written bytes.
Item function_map(std::initializer_list<Pair> changes) {
  Fields pairs = {{"name", "f"}, {"start", uint(1)}, {"end", uint(2)}, {"complexity", uint(1)}, {"digest", uint(5)}};
  for (const auto& [key, value] : changes) {
    // Keys are compared by their encoded bytes, since an Item carries nothing more readable.
    // Removing the old pair first keeps the key from appearing twice, which the reader would
    // refuse.
    std::erase_if(pairs, [&](const Pair& pair) { return pair.first.bytes == key.bytes; });
    // An item without bytes can mean "drop the key" because a real CBOR item takes at least one
    // byte.
    if (!value.bytes.empty()) pairs.emplace_back(key, value);
  }
  return map_of(pairs);
}

const Item kGone;  // drops a key in function_map

TEST(FactsStoredForm, ReadsWhatOtherWritersMayProduce) {
  Facts one_use;
  // Has no owner, and its kind is left at the default, which is what "code" reads as. Rows whose
  // `by` is missing, null or undefined must all come out equal to this.
  one_use.uses = {Use{.name = "Shape", .line = 23}};
  Facts with_values;
  // The row gives "b", "a", "b"; reading sorts the values and drops the repeat.
  with_values.values = {"a", "b"};
  Facts with_exporter;
  // Entries of this map are data, so a key given twice is allowed and the later value wins. A
  // record's own field given twice is an error instead, as the refusal test shows.
  with_exporter.exporters = {{"A", "LAST_API"}};
  Facts function;
  // The digest is 0 because the row leaves that key out, and a missing digest reads as 0 rather
  // than as an error.
  function.functions = {functions::FunctionFact{"f", 1, 2, 4294967295u, 0}};
  Facts through;
  // The row has neither `by` nor `import`; both read as absent.
  through.through = {Through{.name = "x", .line = 1}};
  Fields reversed = empty_pairs();
  std::ranges::reverse(reversed);

  // Each row departs from what to_cbor writes but must still be read. An integer may take nine
  // bytes where one would do: 1b with seven zero bytes and 17 is still 23. Tags are skipped
  // wherever they stand. An unknown key is passed over with its whole value, yet its depth still
  // counts: the record's own map and 255 nested arrays make exactly 256 levels, the most allowed.
  check({
      {"keys in another order", map_of(reversed), Facts{}},
      {"an unknown key with any value",
       facts_map({{"doc", map({{"deep", indefinite_array({nested(200), tag(1, "x")})}})}}), Facts{}},
      {"no outside and no functions", map_of(without(empty_pairs(), {"outside", "functions"})), Facts{}},
      {"a use without the by key",
       facts_map({{"uses", array({map({{"name", "Shape"}, {"line", uint(23)}, {"how", "code"}})})}}), one_use},
      {"a use whose by is undefined", facts_map({{"uses", array({use_map(uint(23), undefined())})}}), one_use},
      {"tags in front of the record and its values",
       tag(55799, facts_map({{"uses", tag(7, array({use_map(tag(3000, uint(23)))}))}})), one_use},
      {"indefinite lengths and chunked texts",
       facts_map({{"uses", indefinite_array({indefinite_map({{"name", chunked_text({"Sha", "pe"})},
                                                             {"by", null()},
                                                             {"line", uint(23)},
                                                             {"how", chunked_text({"co", "de"})}})})}}),
       one_use},
      {"byte string keys and enumeration names",
       facts_map(
           {{"uses",
             array({map({{bytes("name"), "Shape"}, {bytes("line"), uint(23)}, {bytes("how"), bytes("code")}})})}}),
       one_use},
      {"a longer form of a small integer", facts_map({{"uses", array({use_map(raw("1b 00 00 00 00 00 00 00 17"))})}}),
       one_use},
      {"values out of order and repeated", facts_map({{"values", array({"b", "a", "b"})}}), with_values},
      {"an exporter given twice keeps its last value",
       facts_map({{"exporters", map({{"A", "FIRST_API"}, {"A", "LAST_API"}})}}), with_exporter},
      {"a function without digest and the largest complexity",
       facts_map({{"functions", array({function_map({{"digest", kGone}, {"complexity", uint(4294967295u)}})})}}),
       function},
      {"a through without import", facts_map({{"through", array({map({{"name", "x"}, {"line", uint(1)}})})}}), through},
      {"256 levels with the record's own", facts_map({{"doc", nested(255)}}), Facts{}},
  });
}

TEST(FactsStoredForm, RefusesWhatBreaksTheConventions) {
  // The package adds 8 bytes for its key and 4 for "geo" to the 125 of the empty record. One byte
  // less than 137 leaves 136, the offset that the error names.
  Bytes truncated = facts_map({{"package", "geo"}}).bytes;
  truncated.pop_back();
  // A complete record followed by one extra byte: the reader has to report it at offset 125
  // instead of ignoring it.
  Bytes trailing = Facts{}.to_cbor();
  trailing.push_back(0x00);
  // The last key lacks its underscore. It is passed over as an unknown key, so the error speaks of
  // the missing `abstract_` and not of the key that was given.
  Item member = map(
      {{"name", "draw"}, {"kind", "method"}, {"visibility", "public"}, {"line", uint(5)}, {"abstract", boolean(true)}});
  // One byte over the limit of 4096. The length is refused even though the key is unknown and its
  // value would be skipped.
  std::string long_key(4097, 'k');

  // When several fields are missing, the first in field order is named, hence types and not uses.
  // The huge lengths must fail by running out of input, not by reserving memory for 2^63 items.
  // For the array, the nine-byte header replaces a one-byte value, so the input ends at 125 + 8 =
  // 133; the items that follow are taken as its elements up to there, and the end of input is
  // reported before their wrong types. For the text, 125 + 8 + 9 gives 142.
  check({
      {"not a map", uint(5), "invalid type: integer `5`, expected struct Facts"},
      {"an array", array({}), "invalid type: sequence, expected struct Facts"},
      {"no digests", map_of(without(empty_pairs(), {"digests"})), "missing field `digests`"},
      {"neither types nor uses", map_of(without(empty_pairs(), {"types", "uses"})), "missing field `types`"},
      {"types twice", map_of(with(empty_pairs(), {{"types", array({})}})), "duplicate field `types`"},
      {"a use's line twice",
       facts_map({{"uses", array({map({{"name", "S"}, {"line", uint(1)}, {"line", uint(2)}, {"how", "code"}})})}}),
       "duplicate field `line`"},
      {"a type without supers", facts_map({{"types", array({map_of(without(type_pairs(), {"supers"}))})}}),
       "missing field `supers`"},
      {"a member's abstract without its underscore", type_with("members", array({member})),
       "missing field `abstract_`"},
      {"a kind that is a word", type_with("kind", "trait"),
       "unknown variant `trait`, expected one of `class`, `struct`, `interface`, `enum`"},
      {"a how in another letter case",
       facts_map({{"uses", array({map({{"name", "S"}, {"line", uint(1)}, {"how", "Code"}})})}}),
       "unknown variant `Code`, expected one of `field`, `signature`, `construct`, `code`, `test`"},
      {"a visibility as a number", type_with("visibility", uint(0)),
       "invalid type: integer `0`, expected variant identifier"},
      {"a member's abstract as 1",
       type_with("members", array({map({{"name", "draw"},
                                        {"kind", "method"},
                                        {"visibility", "public"},
                                        {"line", uint(5)},
                                        {"abstract_", uint(1)}})})),
       "invalid type: integer `1`, expected a boolean"},
      {"loose as null", facts_map({{"loose", null()}}), "invalid type: null, expected a boolean"},
      {"implements as 1",
       type_with("supers", array({map({{"name", "B"}, {"line", uint(1)}, {"implements", uint(1)}})})),
       "invalid type: integer `1`, expected a boolean"},
      {"a negative line",
       type_with("span", map({{"line", sint(-1)}, {"end_line", uint(2)}, {"start", uint(0)}, {"end", uint(9)}})),
       "invalid value: integer `-1`, expected u64"},
      {"a digest beyond 64 bits", facts_map({{"digests", array({tag(2, bytes(Bytes(9, 0xff)))})}}),
       "integer too large"},
      {"a complexity of 2^32", facts_map({{"functions", array({function_map({{"complexity", uint(4294967296u)}})})}}),
       "invalid value: integer `4294967296`, expected u32"},
      {"a function without complexity", facts_map({{"functions", array({function_map({{"complexity", kGone}})})}}),
       "missing field `complexity`"},
      {"a key over 4096 bytes", facts_map({{long_key, uint(0)}}),
       "a key of 4097 bytes, more than the 4096 a key may have"},
      {"a key that is not UTF-8", map({{raw("62 c3 28"), uint(0)}}), "invalid UTF-8 in a text string"},
      {"a key in chunks", map({{chunked_text({"ty", "pes"}), array({})}}), "invalid type: string, expected str or bytes"},
      {"a key that is a number", map({{uint(1), uint(0)}}), "invalid type: integer `1`, expected str or bytes"},
      {"257 levels", facts_map({{"doc", nested(256)}}), "nesting limit of 256 levels exceeded"},
      {"100,000 levels", facts_map({{"doc", nested(100000)}}), "nesting limit of 256 levels exceeded"},
      {"257 levels of tags",
       facts_map({{"outside",
                   [] {
                     // Tags count as levels too: 256 of them inside the record's map make 257. The
                     // integer at the centre adds none, just as in the nested arrays.
                     Item value = uint(0);
                     for (int i = 0; i < 256; ++i) value = tag(1, value);
                     return value;
                   }()}}),
       "nesting limit of 256 levels exceeded"},
      {"a truncated item", Item(truncated), "unexpected end of input at byte 136"},
      {"a text of 2^63 bytes", facts_map({{"package", raw("7b 80 00 00 00 00 00 00 00")}}),
       "unexpected end of input at byte 142"},
      {"an array of 2^63 items", facts_map({{"types", raw("9b 80 00 00 00 00 00 00 00")}}),
       "unexpected end of input at byte 133"},
      {"a map of 2^63 entries", raw("bb 80 00 00 00 00 00 00 00"), "unexpected end of input at byte 9"},
      {"a text that is not UTF-8", facts_map({{"package", raw("62 c3 28")}}), "invalid UTF-8 in a text string"},
      {"a list that is a map", facts_map({{"types", map({})}}), "invalid type: map, expected a sequence"},
      {"a text that is a number", facts_map({{"package", uint(1)}}), "invalid type: integer `1`, expected a string"},
      {"a word that is a byte string", type_with("word", bytes("struct")), "invalid type: bytes, expected a string"},
      {"exporters that are a list", facts_map({{"exporters", array({})}}), "invalid type: sequence, expected a map"},
      {"bytes after the record", Item(trailing), "trailing data at byte 125"},
  });
}

TEST(FactsStoredForm, NamesTheRecordItExpected) {
  // An integer is wrong wherever a record is expected, so one item serves for each row and only
  // the place it is put decides which name the error gives.
  Item number = uint(7);
  auto expected = [](const char* record) {
    return std::string("invalid type: integer `7`, expected struct ") + record;
  };
  // Everything around the number has to be valid, or an earlier error would hide the one wanted.
  // The row for Named therefore spells out an import with all four of its keys and puts the number
  // inside `names`.
  check({
      {"TypeFact", facts_map({{"types", array({number})}}), expected("TypeFact")},
      {"Span", type_with("span", number), expected("Span")},
      {"Super", type_with("supers", array({number})), expected("Super")},
      {"Member", type_with("members", array({number})), expected("Member")},
      {"Addition", facts_map({{"additions", array({number})}}), expected("Addition")},
      {"Import", facts_map({{"imports", array({number})}}), expected("Import")},
      {"Named",
       facts_map(
           {{"imports",
             array({map(
                 {{"spec", "m"}, {"line", uint(1)}, {"names", array({number})}, {"exported", boolean(false)}})})}}),
       expected("Named")},
      {"Use", facts_map({{"uses", array({number})}}), expected("Use")},
      {"Reach", facts_map({{"reached", array({number})}}), expected("Reach")},
      {"Binding", facts_map({{"bindings", array({number})}}), expected("Binding")},
      {"Call", facts_map({{"calls", array({number})}}), expected("Call")},
      {"Arity", facts_map({{"arities", array({number})}}), expected("Arity")},
      {"Through", facts_map({{"through", array({number})}}), expected("Through")},
      {"FunctionFact", facts_map({{"functions", array({number})}}), expected("FunctionFact")},
  });
}

TEST(FactsStoredForm, ReadsEachWordIntoOneCopyForTheRun) {
  // The two types carry the same word, so sharing can be seen within one record as well as between
  // two reads.
  Facts facts;
  facts.types = {TypeFact{.name = "A", .word = "data class"}, TypeFact{.name = "B", .word = "data class"}};
  Bytes bytes = facts.to_cbor();
  auto first = Facts::from_cbor(bytes);
  auto second = Facts::from_cbor(bytes);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->types[0].word, "data class");
  // Equal addresses show that there is one copy; equal texts alone would not.
  EXPECT_EQ(first->types[0].word.data(), first->types[1].word.data());
  // The second read must find the word stored by the first, so the copies outlast a single
  // from_cbor call.
  EXPECT_EQ(first->types[0].word.data(), second->types[1].word.data());
  // The word written here points at text of the test's own, so a different address shows that the
  // reader made its copy independently of the record that was written.
  EXPECT_NE(first->types[0].word.data(), facts.types[0].word.data()) << "a word read back lives in the pool";
}

}  // namespace
}  // namespace qv_arch::code
