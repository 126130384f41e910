// The user guide in the real window under Xvfb: "?" opens it in place of the
// stream, its contents and its links move within it and nowhere else, its
// drawing is drawn inline in the page's colours, and opening a stream closes it.

#include <gtest/gtest.h>

#include <string>

#include "program_window.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The section with `id` once it has come to rest at the top of the guide's
// body, as a smooth scroll leaves it; null until then.
constexpr const char* kAtTop = R"(
  const [id] = arguments;
  const section = document.getElementById(id);
  const body = document.querySelector(".guide-view-body");
  if (!section || !body || body.scrollTop === 0) return null;
  const offset = section.getBoundingClientRect().top - body.getBoundingClientRect().top;
  const wanted = parseFloat(getComputedStyle(section).scrollMarginTop) || 0;
  if (Math.abs(offset - wanted) > 2) return null;
  // Still at rest a frame later.
  if (window.__guideRest?.id !== id || window.__guideRest.top !== body.scrollTop) {
    window.__guideRest = {id, top: body.scrollTop};
    return null;
  }
  return section;
)";

// Whether the drawing is drawn at a size, its title, the fill its boxes
// take from the page's theme, and the colour of the page's raised surfaces.
constexpr const char* kDrawing = R"js(
  const svg = document.querySelector("figure.guide-figure .guide-drawing svg");
  const probe = document.body.appendChild(document.createElement("span"));
  probe.style.color = "var(--bg-raised)";
  const raised = getComputedStyle(probe).color;
  probe.remove();
  const box = [...svg.querySelectorAll("rect")].find((rect) => rect.getAttribute("style").includes("--bg-raised"));
  return [svg.getBoundingClientRect().height > 200, svg.querySelector("title").textContent, getComputedStyle(box).fill, raised];
)js";

// The guide's body once every screenshot in it has loaded; they load lazily,
// so each is asked for at once. Null while any is still loading.
constexpr const char* kLoaded = R"js(
  const images = [...document.querySelectorAll(".guide-view-body figure.guide-figure img")];
  for (const image of images) image.loading = "eager";
  return images.every((image) => image.complete) ? document.querySelector(".guide-view-body") : null;
)js";

// The figures as loaded: how many there are, the screenshots, any placeholder
// standing in for a missing one, each screenshot that is not the
// program's own asset at the table's size, and whether the drawing is inline.
constexpr const char* kScreenshots = R"js(
  const body = document.querySelector(".guide-view-body");
  const images = [...body.querySelectorAll("figure.guide-figure img")];
  const wrong = images.filter((image) => {
    const from = new URL(image.src);
    return from.origin !== location.origin || !from.pathname.startsWith("/assets/") || !from.pathname.endsWith(".webp") ||
      image.naturalWidth !== Number(image.getAttribute("width")) || image.naturalHeight !== Number(image.getAttribute("height"));
  }).map((image) => image.alt + ": " + image.src + " " + image.naturalWidth + "x" + image.naturalHeight);
  return [body.querySelectorAll("figure.guide-figure").length, images.length,
          [...body.querySelectorAll(".guide-placeholder")].map((place) => place.textContent), wrong,
          body.querySelectorAll("figure.guide-figure > .guide-drawing > svg").length];
)js";

class UserGuide : public testing::ProgramWindow {
 protected:
  json script(const std::string& body, json args = json::array()) { return session_->script(body, std::move(args)); }

  void wait_at_top(const std::string& id) {
    session_->wait_for_element("the section " + id + " at the top", kAtTop, json::array({id}), 60s);
  }

  // A link of the text, scrolled to as a reader does before pressing it.
  std::string link(const std::string& css) {
    const std::string found = find(".guide-view-body " + css, "", "any");
    script("arguments[0].scrollIntoView({block: 'center'});", json::array({json{{"element-6066-11e4-a52e-4f735466cecf", found}}}));
    return found;
  }

  // The "?" button's words, title, class and pressed state.
  json guide_button() {
    return script(
        "const b = document.querySelector('footer.status button[aria-label=\"User guide\"]');"
        "return b && [b.textContent, b.title, b.className, b.getAttribute('aria-pressed')];");
  }
};


TEST_F(UserGuide, OpensFromTheSidebarMovesOnlyWithinItselfAndClosesForAStream) {
  open_checkout_and_start("Gauge silence");
  EXPECT_EQ(guide_button(), json::array({"?", "User guide", "icon", "false"}));

  session_->click(find("footer.status button", "User guide", "name"));
  find("section.guide-view[aria-label='User guide'] article.markdown.guide h2", "", "any");
  EXPECT_EQ(guide_button(), json::array({"?", "User guide", "icon active", "true"}));
  EXPECT_EQ(count(".stream-header"), 0) << "the guide takes the stream's place";
  // The contents are the text's level-two headings, in order (the page's own tests hold their names).
  const json contents = script(
      "const words = (els) => [...els].map((el) => el.textContent);"
      "return [words(document.querySelectorAll('nav.guide-toc[aria-label=\"Sections\"] button')),"
      "        words(document.querySelectorAll('.guide-view-body article h2'))];");
  EXPECT_EQ(contents[0].size(), 18u);
  EXPECT_EQ(contents[0], contents[1]);
  EXPECT_EQ(contents[0][0], "The words used here");

  // Every screenshot comes from the program's own assets at the figures table's sizes.
  session_->wait_for_element("the guide's screenshots loaded", kLoaded, json::array(), 60s);
  const json figures = script(kScreenshots);
  EXPECT_EQ(figures[0], 33) << "32 screenshots and the drawing";
  EXPECT_EQ(figures[1], 32);
  EXPECT_EQ(figures[2], json::array()) << "no placeholder is left";
  EXPECT_EQ(figures[3], json::array()) << "not the program's asset at the table's size";
  EXPECT_EQ(figures[4], 1) << "the drawing is drawn inline";

  // A link within the guide leads to its section, which comes to rest at the top.
  session_->click(link("a[href='#the-stream-s-menu']"));
  wait_at_top("the-stream-s-menu");
  EXPECT_EQ(script("return document.getElementById('the-stream-s-menu').textContent;"), "The stream's ⋯ menu");

  // A link to another site only says where it leads: the page stays, at its address.
  script("window.__guideMark = location.href;");
  const std::string outside = link("a[title^='https://']");
  EXPECT_EQ(script("const a = arguments[0]; return [a.title, a.hasAttribute('href')];",
                   json::array({json{{"element-6066-11e4-a52e-4f735466cecf", outside}}})),
            json::array({"https://nodejs.org/", false}));
  session_->click(outside);
  // The contents' next jump runs after the click has been handled in full.
  session_->click(find("nav.guide-toc button", "Policy reference", "name"));
  wait_at_top("policy-reference");
  EXPECT_EQ(script("return window.__guideMark === location.href && !!document.querySelector('.guide-view');"), true);

  // The drawing is the page's own, in its colours.
  script("document.querySelector('.guide-drawing svg').scrollIntoView({block: 'center'});");
  const json drawing = script(kDrawing);
  EXPECT_EQ(drawing[0], true) << "drawn at its size";
  EXPECT_EQ(drawing[1], "How the parts connect");
  EXPECT_EQ(drawing[2], drawing[3]) << "a box's fill is the page's raised surface";
  save_screenshot("guide.png");

  show("Gauge silence");
  EXPECT_EQ(count(".guide-view"), 0);
  EXPECT_EQ(guide_button(), json::array({"?", "User guide", "icon", "false"}));
}

}  // namespace
}  // namespace quorvell
