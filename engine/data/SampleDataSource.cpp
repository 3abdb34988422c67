/*
 * Supplies a tree of sample nodes and items, either read from a saved file or generated from a
 * seeded random sequence. makeItemMaker copies the settings, brings them into range and returns a
 * closure that does the work without touching the source again. The closure's outcome carries the
 * root node, which publishResult stores under the publish lock, where root() reads it. Within a
 * generation, one Generator owns the random state and the record count that bounds the tree.
 */
#include "engine/data/SampleDataSource.h"

#include <cstdlib>
#include <ctime>
#include <functional>

#include "engine/config/KXSerialize.h"
#include "engine/data/SampleDataItem.h"
#include "engine/data/SampleDataNode.h"
#include "engine/foundation/KXLog.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Clock.h"
#include "platform/runtime/Array.h"

namespace kx {

// The root is registered through its accessor pair, so access by name takes the publish lock too;
// the other settings are bound straight to their members.
KX_CLASS(SampleDataSource, kx::KXLocalDataSource) {
    c.field("persistentName", &SampleDataSource::persistentName_);
    c.field("seed", &SampleDataSource::seed_);
    c.field("depth", &SampleDataSource::depth_);
    c.field("minChildCountPerNode", &SampleDataSource::minChildCountPerNode_);
    c.field("maxChildCountPerNode", &SampleDataSource::maxChildCountPerNode_);
    c.accessor("root", &SampleDataSource::root, &SampleDataSource::setRoot);
}

namespace {

// word() draws an index below 26, so this must keep 26 letters, and capitalisedWord() needs them
// to be lower-case ASCII.
constexpr const char* kLetters = "abcdefghijklmnopqrstuvwxyz";
const char* const kCategories[] = {"H", "He", "N", "O", "Cl", "K"};
const char* const kLocalImages[] = {"file://^/Default.png", "file://^/Images/kxLogo.png",
                                    "file://^/Images/icnError.png", "file://^/Images/icnWarning.png",
                                    "file://^/Images/icnInfo.png"};
const char* const kRemoteImages[] = {"http://images.example.com/sample/harbour.png",
                                     "http://images.example.org/sample/lighthouse.jpg",
                                     "http://media.example.net/pictures/dunes.png",
                                     "http://static.example.com/img/anchor.jpg",
                                     "https://secure.example.org/img/compass.png"};
const char* const kLinks[] = {"http://www.example.com/", "http://www.example.org/", "http://www.example.net/",
                              "http://www.example.edu/"};

// The C library's generator with a state of its own, so that two sources generating at once
// do not draw from each other's sequence. Its sequence is that of srandom/random.
class Random {
public:
    // initstate_r looks at the state pointer already in the structure to save the old state, so it
    // must be null before the first call. Afterwards data_ points into this object's own state_; a
    // copied Random would still draw through the original's array, so it is built in place.
    explicit Random(unsigned seed) {
        data_.state = nullptr;
        initstate_r(seed, state_, sizeof state_, &data_);
    }
    long next() {
        int32_t r = 0;
        random_r(&data_, &r);
        return r;
    }
    // random_r yields no negative numbers, so the remainder lies in 0 to n - 1. For n of zero or
    // less the result is 0 and nothing is drawn, which leaves the sequence where it was.
    long below(long n) { return n > 0 ? next() % n : 0; }

    // One letter plus 2 to 9 more gives 3 to 10 letters. The result is never empty, which
    // capitalisedWord() relies on when it changes the first character.
    std::string word() {
        std::string w(1, kLetters[below(26)]);
        for (long i = 0, n = below(8) + 2; i < n; ++i) w += kLetters[below(26)];
        return w;
    }
    std::string capitalisedWord() {
        std::string w = word();
        w[0] = static_cast<char>(w[0] - 'a' + 'A');
        return w;
    }
    // One capitalised word and 0 to 15 more, so 1 to 16 words with no full stop.
    std::string sentence() {
        std::string s = capitalisedWord();
        for (long i = 0, n = below(16); i < n; ++i) s += " " + word();
        return s;
    }
    // Bold and italic are drawn separately, about one word in five each. Bold is applied first, so
    // a word with both reads <i><b>word</b></i> and the tags nest properly. The first word stays
    // plain.
    std::string styledSentence() {
        std::string s = capitalisedWord();
        for (long i = 0, n = below(16); i < n; ++i) {
            std::string w = word();
            if (below(100) < 20) w = "<b>" + w + "</b>";
            if (below(100) < 20) w = "<i>" + w + "</i>";
            s += " " + w;
        }
        return s;
    }
    // The array's length is deduced, so a longer list needs no change here, but it does change
    // which entries a given seed picks.
    template <std::size_t N>
    const char* pick(const char* const (&list)[N]) {
        return list[below(static_cast<long>(N))];
    }

private:
    char state_[128];
    random_data data_{};
};

struct Settings {
    int depth;
    int minChildren;
    int maxChildren;
};

// Good for one tree: neither the record count nor the capped flag is reset, and the random
// sequence runs on. Each value is the next draw, so adding, removing or reordering draws changes
// everything after them for the same seed.
class Generator {
public:
    Generator(unsigned seed, Settings settings) : random_(seed), settings_(settings) {}

    Ref<SampleDataNode> tree() {
        auto root = std::make_shared<SampleDataNode>();
        root->name = Value("Root");
        root->name2 = Value(random_.capitalisedWord());
        root->description = Value(random_.sentence());
        root->description2 = Value(random_.sentence());
        root->imageUrl = Value(random_.pick(kLocalImages));
        root->imageUrl2 = Value(random_.pick(kRemoteImages));
        fill(0, root, "");
        return root;
    }
    // Meaningful only after tree() has run.
    bool capped() const { return capped_; }

private:
    // Adds the children of one node, depth first. Nodes are made until the depth equals the
    // setting, then items: depth 0 puts items right under the root, depth 2 puts two levels of
    // nodes above them. The test is for equality, so a negative setting would never be met;
    // makeItemMaker rules that out.
    void fill(int depth, const Ref<SampleDataNode>& node, const std::string& prefix) {
        // With a minimum of 2 and a maximum of 5, below(3) gives 0 to 2, hence 2 to 4 children.
        // Equal bounds give exactly that count and draw nothing.
        int count = settings_.maxChildren == settings_.minChildren
                        ? settings_.maxChildren
                        : settings_.minChildren +
                              static_cast<int>(random_.below(settings_.maxChildren - settings_.minChildren));
        for (int i = 1; i <= count; ++i) {
            // The count covers nodes and items across the whole tree, but not the root. Once it is
            // reached, each caller up the recursion stops at this same test, so earlier branches
            // are complete while later ones are short or absent.
            if (records_ >= SampleDataSource::kMaxRecords) {
                capped_ = true;
                return;
            }
            ++records_;
            // Ids show the path from the root: the third child of node 2.1 is 2.1.3.
            std::string id = prefix.empty() ? std::to_string(i) : prefix + "." + std::to_string(i);
            if (depth != settings_.depth) {
                auto child = std::make_shared<SampleDataNode>();
                child->name = Value("Node " + id);
                child->name2 = Value(random_.capitalisedWord());
                child->description = Value(random_.sentence());
                child->description2 = Value(random_.sentence());
                child->imageUrl = Value(random_.pick(kLocalImages));
                child->imageUrl2 = Value(random_.pick(kRemoteImages));
                child->intNumber = Value(random_.below(100));
                child->intNumber2 = Value(random_.below(10000));
                // The parent link is weak because the parent's children array already holds the
                // child; a strong link would make a cycle that is never freed.
                child->parent = node;
                node->children->addObject(Value(child));
                fill(depth + 1, child, id);
            } else {
                node->children->addObject(Value(item(id)));
            }
        }
    }

    Ref<SampleDataItem> item(const std::string& id) {
        auto item = std::make_shared<SampleDataItem>();
        // Dates are taken back from the current time, so the same seed repeats the other values
        // but not these.
        double now = plat::Clock::date().sinceReferenceDate;
        item->uid = Value(id);
        item->name = Value("Item " + id);
        item->description = Value(random_.sentence());
        item->shortText = Value(random_.capitalisedWord());
        item->shortText2 = Value(random_.capitalisedWord());
        item->longText = Value(random_.sentence());
        item->longText2 = Value(random_.sentence());
        item->richText = Value(random_.styledSentence());
        item->richText2 = Value(random_.styledSentence());
        item->intNumber = Value(random_.below(100));
        item->intNumber2 = Value(random_.below(10000));
        // These give 0.00 to 0.99 and 0.00 to 999.99, in steps of a hundredth.
        item->floatNumber = Value(static_cast<float>(random_.below(100)) / 100.0f);
        item->floatNumber2 = Value(static_cast<double>(random_.below(100000)) / 100.0);
        item->rating = Value(random_.below(5) + 1);
        item->rating2 = Value(random_.below(5) + 1);
        item->boolean = random_.next() % 2 == 1;
        item->boolean2 = random_.next() % 2 == 1;
        item->dateTime = Value(Date{now - 157680000.0 - static_cast<double>(random_.below(315360000))});
        item->dateTime2 = Value(Date{now - static_cast<double>(random_.below(315360000))});
        item->category = Value(random_.pick(kCategories));
        item->imageUrl = Value(random_.pick(kLocalImages));
        item->imageUrl2 = Value(random_.pick(kRemoteImages));
        item->remoteUrl = Value(random_.pick(kLinks));
        item->remoteUrl2 = Value(random_.pick(kLinks));
        return item;
    }

    Random random_;
    Settings settings_;
    int records_ = 0;
    bool capped_ = false;
};

// A saved tree's file name: one name inside the documents folder, nothing that leaves it.
bool safeName(const std::string& name) {
    return name.find('/') == std::string::npos && name.find('\0') == std::string::npos && name != "." &&
           name != "..";
}

}  // namespace

// Returns its own reference, so the tree stays alive for the reader even if another root is
// published meanwhile.
Ref<SampleDataNode> SampleDataSource::root() const {
    std::lock_guard guard(publishLock_);
    return root_;
}

void SampleDataSource::setRoot(const Ref<SampleDataNode>& root) {
    std::lock_guard guard(publishLock_);
    root_ = root;
}

void SampleDataSource::publishResult(const Value& result) { setRoot(result.as<SampleDataNode>()); }

void SampleDataSource::logPublish(const Value&) { _KXLogVerbose(3, "SampleData assigning generated items"); }

KXLocalDataSource::ItemMaker SampleDataSource::makeItemMaker() {
    Settings settings{depth_, minChildCountPerNode_, maxChildCountPerNode_};
    if (settings.depth < 0 || settings.depth > kMaxDepth || settings.minChildren < 0 ||
        settings.maxChildren > kMaxChildren || settings.maxChildren < settings.minChildren) {
        // Logged before the clamping so that the message shows the values as they were set.
        _KXLogVerbose(2, "SampleData holds depth %@ within 0 to %@ and child counts %@ to %@ within 0 to %@",
                      settings.depth, kMaxDepth, settings.minChildren, settings.maxChildren, kMaxChildren);
        settings.depth = std::clamp(settings.depth, 0, kMaxDepth);
        // The minimum is settled first because it is the lower limit for the maximum, and
        // std::clamp needs its limits in order. A minimum of 5 with a maximum of 3 becomes 5 and
        // 5, so each node gets five children.
        settings.minChildren = std::clamp(settings.minChildren, 0, kMaxChildren);
        settings.maxChildren = std::clamp(settings.maxChildren, settings.minChildren, kMaxChildren);
    }
    // Everything is captured by value and the source itself is not, so later changes to its
    // settings do not affect a maker already handed out.
    return [name = persistentName_, seed = seed_, settings] {
        if (!name.empty()) {
            if (!safeName(name)) {
                _KXLogVerbose(2, "SampleData ignores a persistent name that leaves the documents folder: %@", name);
            } else {
                std::string path = plat::ApplicationHome::documentsDirectory() + "/" + name + ".plist";
                // The class name is checked before the object is read. A saved tree is returned as
                // it is, with seed, depth and child counts unused; any other result falls through
                // to generating.
                if (KXSerialize::classNameFromSerializedDataAtPath(path) == std::optional<std::string>("SampleDataNode")) {
                    if (auto saved = KXSerialize::objectFromDataAtPath(path).as<SampleDataNode>()) {
                        LoadOutcome outcome;
                        outcome.result = Value(saved);
                        return outcome;
                    }
                }
            }
        }
        // A seed of 0 means the current time in whole seconds, so two runs within one second draw
        // the same sequence. Any other seed is repeatable.
        unsigned used = seed != 0 ? seed : static_cast<unsigned>(std::time(nullptr));
        Generator generator(used, settings);
        LoadOutcome outcome;
        outcome.result = Value(generator.tree());
        if (generator.capped()) {
            _KXLogVerbose(2, "SampleData stopped at %@ records", kMaxRecords);
        }
        return outcome;
    };
}

}  // namespace kx
