// Tags: the hierarchy helpers, the two indexes and adding and removing tags of records.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("assets.tags");

namespace {

using namespace vorn;
using namespace vorn::assets;


ID32 id(const char* text) { return strings::add(text); }

std::vector<std::string> texts(const vn::Array<ID32>& ids) {
  std::vector<std::string> out;
  for (ID32 i : ids) out.push_back(i ? strings::get(i) : "0");
  return out;
}

vn::Array<ID32> list(std::initializer_list<const char*> items) {
  vn::Array<ID32> out(vn::default_allocator());
  for (const char* t : items) vn::array::push(out, id(t));
  return out;
}

// A database with records made directly (indexing is not needed to test tags).
struct Db : testing::Scope {
  u32 handle = 0;
  Db() {
    handle = db::init();
  }
  ~Db() {
    db::destroy(handle);
  }
  DBData& data() { return *db::data(handle); }
  ID32 add(const char* asset, std::initializer_list<const char*> tags) {
    vn::hash::set(data().asset_index, id(asset), data().items.count);
    DBItem& item = testing::push_item(data(), asset);
    item.asset_key = id(asset);
    for (const char* t : tags) item.tags[item.tag_count++] = id(t);
    db_index_tags(data(), item);
    return item.asset_key;
  }
};

void register_tags() {
  vorn::test::register_test("assets.tags", "parent and root of dotted tags", [] {
    Db d;
    struct Case {
      const char* tag;
      const char* parent;
      const char* root;
    };
    const Case cases[] = {
        {"edit", nullptr, "edit"},
        {"edit.read-only", "edit", "edit"},
        {"world.template.sprite", "world.template", "world"},
        {".hidden", nullptr, ".hidden"},
    };
    for (const Case& c : cases) {
      ID32 parent = db::tag_parent(id(c.tag)), root = db::tag_root(id(c.tag));
      EXPECT((std::string("parent and root of `") + c.tag + "`").c_str(),
                 parent == (c.parent ? id(c.parent) : 0) && root == id(c.root));
    }
    EXPECT("an id without text has neither", db::tag_parent(0x1234abcdu) == 0 && db::tag_root(0x1234abcdu) == 0);
    std::string long_tag = std::string(300, 'x') + ".leaf";
    EXPECT("a dot beyond 255 bytes gives no parent or root",
               db::tag_parent(id(long_tag.c_str())) == 0 && db::tag_root(id(long_tag.c_str())) == 0);
  });

  vorn::test::register_test("assets.tags", "assets of a tag and descendants of a prefix", [] {
    Db d;
    ID32 a = d.add("game: a.png", {"edit.read-only", "world.template.sprite"});
    ID32 b = d.add("game: b.png", {"edit.locked", "edit.read-only"});
    vn::Array<ID32> out(vn::default_allocator());
    db::tag_descendants(d.handle, id("edit"), out);
    EXPECT("the descendants of a prefix: the tag first, then every tag below it, once",
               (texts(out) == std::vector<std::string>{"edit", "edit.read-only", "edit.locked"}));
    vn::array::clear(out);
    db::tag_descendants(d.handle, id("world"), out);
    EXPECT("deeper tags stand under every prefix",
               (texts(out) == std::vector<std::string>{"world", "world.template.sprite"}));
    vn::array::clear(out);
    db::tag_descendants(d.handle, id("edit.read-only"), out);
    EXPECT("a leaf is its own only descendant", (texts(out) == std::vector<std::string>{"edit.read-only"}));

    vn::array::clear(out);
    db::get_tagged(d.handle, id("edit.read-only"), out);
    EXPECT("the assets of a tag, each once", out.count == 2 && out.items[0] == a && out.items[1] == b);
    vn::array::clear(out);
    db::get_tagged(d.handle, id("edit"), out);
    EXPECT("a prefix alone has no assets", out.count == 0);
    vn::array::clear(out);
    vn::Array<ID32> tags = list({"edit.locked", "world.template.sprite", "edit.read-only"});
    db::get_tagged_from_list(d.handle, tags, out);
    EXPECT("a list of tags gives the union in tag order", out.count == 2 && out.items[0] == b && out.items[1] == a);
    vn::array::clear(out);
    db::list_tags(d.handle, out);
    EXPECT("list_tags names every tag with an asset array, in the order made",
               (texts(out) == std::vector<std::string>{"edit.read-only", "world.template.sprite", "edit.locked", "edit"}));
    vn::array::clear(out);
    db::get_tags(d.handle, b, out);
    EXPECT("a record's tags in record order", (texts(out) == std::vector<std::string>{"edit.locked", "edit.read-only"}));
  });

  vorn::test::register_test("assets.tags", "adding and removing tags of a record", [] {
    Db d;
    ID32 a = d.add("game: a.png", {"one", "two", "three"});
    vn::Array<ID32> out(vn::default_allocator());
    vn::Array<ID32> again = list({"two"});
    db::add_tags(d.handle, a, again);
    db::get_tags(d.handle, a, out);
    EXPECT("adding a carried tag changes nothing", (texts(out) == std::vector<std::string>{"one", "two", "three"}));
    vn::Array<ID32> first = list({"one"});
    db::remove_tags(d.handle, a, first);
    vn::array::clear(out);
    db::get_tags(d.handle, a, out);
    EXPECT("removing the first of three leaves the third, then the second",
               (texts(out) == std::vector<std::string>{"three", "two"}));
    vn::array::clear(out);
    db::get_tagged(d.handle, id("one"), out);
    EXPECT("a removed tag no longer names the asset", out.count == 0);
    vn::Array<ID32> added = list({"ui.hud"});
    db::add_tags(d.handle, a, added);
    vn::array::clear(out);
    db::get_tagged(d.handle, id("ui.hud"), out);
    vn::Array<ID32> below(vn::default_allocator());
    db::tag_descendants(d.handle, id("ui"), below);
    EXPECT("an added tag lists the asset and registers its prefixes",
               out.count == 1 && out.items[0] == a && (texts(below) == std::vector<std::string>{"ui", "ui.hud"}));

    vn::Array<ID32> many(vn::default_allocator());
    for (int i = 0; i < 70; ++i) vn::array::push(many, id(("t" + std::to_string(i)).c_str()));
    {
      vorn::test::LogCapture log(spdlog::level::warn);
      db::add_tags(d.handle, a, many);
      vn::array::clear(out);
      db::get_tags(d.handle, a, out);
      EXPECT("tags beyond 64 are skipped with a warning naming the maximum",
                 out.count == 64 && log.has("vorn / assets / tags / skipped adding asset tag `t61` on `game: a.png`, too many tags (current max = `64`)"));
    }
    {
      vorn::test::LogCapture log(spdlog::level::err);
      vn::Array<ID32> none(vn::default_allocator());
      db::get_tags(d.handle, id("game: missing.png"), none);
      db::add_tags(d.handle, id("game: missing.png"), added);
      EXPECT("an asset without a record is logged and nothing changes",
                 none.count == 0 && log.has("get tags failed to find the asset id... asset `" +
                                            std::to_string(id("game: missing.png")) + "`"));
    }
    std::string long_tag = std::string(300, 'y') + ".leaf";
    vn::Array<ID32> long_list = list({long_tag.c_str()});
    {
      vorn::test::LogCapture log(spdlog::level::warn);
      ID32 b = d.add("game: b.png", {});
      db::add_tags(d.handle, b, long_list);
      vn::array::clear(out);
      db::get_tagged(d.handle, id(long_tag.c_str()), out);
      EXPECT("an over-long tag is listed with its asset but left out of the hierarchy",
                 out.count == 1 && out.items[0] == b && log.has("hierarchy skipped, tag too long for buffer"));
    }
  });
}
VORN_TEST_REGISTRAR(register_tags);

}  // namespace

}}  // namespace VORN_UNIT
