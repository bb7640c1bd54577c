/*
 * Generates book records from a seeded number stream and copies them into a table's fixed-width
 * slots. RealisticBooks keeps one generator for a whole run and passes it by reference to the
 * helpers that build titles and authors from the word lists. The draws are shared state: adding or
 * removing one, or changing the length of a list, changes the books after that point. AppendTo
 * needs no generator; it turns such text books into the table's own records.
 */
#include "realistic_books.h"

#include <cstring>

namespace folioset::bench {
namespace {

// splitmix64: tiny, and unlike the standard distributions its output is the
// same with every library.
class Random {
 public:
  // A seed of 0 works like the others, because Next adds its constant before it mixes the first
  // result.
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // Only the addition changes the state; the mixing works on the copy z and is not fed back. The
  // constant added is odd, so the state takes all 2^64 values before it repeats. The arithmetic
  // relies on unsigned wrap-around.
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // 0 <= result < n.
  std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(Next() % n); }
  // Takes one draw. N comes from the array's type, so a list can grow without a count to update,
  // but the new length changes which entry a given draw selects.
  template <typename T, std::size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(static_cast<std::uint32_t>(N))];
  }

 private:
  // The whole state of the generator: a copy would replay the same draws, which is why the helpers
  // take a reference.
  std::uint64_t state_;
};

constexpr const char* kAdjectives[] = {
    "Silent",  "Broken",   "Golden",    "Hidden",  "Last",     "Forgotten", "Crimson",
    "Distant", "Northern", "Secret",    "Burning", "Quiet",    "Winter",    "Little",
    "Endless", "Restless", "Invisible", "Bright",  "Dark",     "Wild",      "Paper",
    "Glass",   "Iron",     "Velvet",    "Hollow",  "Midnight", "Summer",    "Lost"};

constexpr const char* kNouns[] = {
    "River",    "Garden",  "Kingdom",   "Letters", "House",  "Island",     "Mountain", "Road",
    "Harbor",   "Orchard", "Empire",    "Machine", "Forest", "Storm",      "Lantern",  "Mirror",
    "Compass",  "Station", "Cathedral", "Archive", "Bridge", "Lighthouse", "Winter",   "Tide",
    "Language", "Atlas",   "Clockwork", "Sparrow", "Voyage", "Promise",    "Frontier", "Circle"};

// These follow "of" or "from" inside a title, hence the lower-case article in some.
constexpr const char* kPlaces[] = {"Venice",     "the North",  "Kyoto",     "Lisbon",
                                   "the Desert", "Prague",     "Cairo",     "Dublin",
                                   "Havana",     "the Valley", "Samarkand", "Buenos Aires"};

constexpr const char* kTopics[] = {
    "Mathematics", "Gardening", "the Sea",     "Modern Art", "Cooking",  "Birds",
    "Astronomy",   "Economics", "Photography", "the Brain",  "Chess",    "Architecture",
    "Music",       "Sailing",   "Philosophy",  "Medicine",   "Language", "Climate"};

constexpr const char* kFirstNames[] = {
    "Anna",    "James",  "Maria", "Thomas",  "Elena",  "David",  "Sofia",   "Michael",
    "Laura",   "Peter",  "Clara", "Daniel",  "Helen",  "Robert", "Ingrid",  "Samuel",
    "Alice",   "Victor", "Nadia", "George",  "Isabel", "Omar",   "Yuki",    "Henrik",
    "Grace",   "Lucas",  "Marta", "Patrick", "Amara",  "Jonas",  "Chloe",   "Rafael",
    "Eleanor", "Hugo",   "Priya", "Felix",   "Miriam", "Arthur", "Beatriz", "Leon"};

constexpr const char* kLastNames[] = {
    "Hartley",   "Novak",    "Lindqvist", "Okafor",   "Moreau",    "Castellano", "Whitfield",
    "Brennan",   "Kowalski", "Tanaka",    "Fischer",  "Abernathy", "Delacroix",  "Sorensen",
    "Marsh",     "Quinn",    "Rahman",    "Vargas",   "Holloway",  "Eriksen",    "Fontaine",
    "Gallagher", "Ibsen",    "Jovanovic", "Keller",   "Larkin",    "Mendes",     "Nakamura",
    "Osei",      "Petrov",   "Rossi",     "Sinclair", "Thorne",    "Ueda",       "Valdez",
    "Weston",    "Young",    "Zeller",    "Ashworth", "Blackwood"};

// Some names hold an ampersand, which an HTML page has to escape.
constexpr const char* kPublishers[] = {"Northfield Press",
                                       "Blue Harbor Books",
                                       "Kestrel & Lane",
                                       "Meridian House",
                                       "Old Quarry Publishing",
                                       "Lanternlight Editions",
                                       "Greywater Books",
                                       "Atlas Row",
                                       "Pinecrest University Press",
                                       "Tidewater Publishing",
                                       "Foxglove Books",
                                       "Halcyon House",
                                       "Redbrick Press",
                                       "Stonebridge & Sons",
                                       "Saltmarsh Editions",
                                       "Copper Kettle Books",
                                       "Westgate Publishers",
                                       "Silverline Press",
                                       "Orchard Street Books",
                                       "Harrowgate & Finch",
                                       "Bellwether House",
                                       "Cinder Path Press",
                                       "Moorland Books",
                                       "Starling Editions",
                                       "Juniper Hill Publishing",
                                       "Evergreen Academic",
                                       "Paper Crane Press",
                                       "Longshore Books",
                                       "Riverside Classics",
                                       "Thistle & Thorn"};

constexpr const char* kGenres[] = {
    "Fiction",    "Mystery",       "Science Fiction", "Fantasy",     "Biography", "History",
    "Poetry",     "Romance",       "Thriller",        "Horror",      "Travel",    "Cookery",
    "Philosophy", "Science",       "Children",        "Young Adult", "Essays",    "Drama",
    "Reference",  "Art",           "Religion",        "Politics",    "Economics", "Nature",
    "Crime",      "Graphic Novel", "Memoir",          "Humour"};

// Adjective and noun are drawn before the pattern is chosen, so they use up two draws even where
// the pattern needs neither. The longest result has 59 characters.
std::string Title(Random& r) {
  const std::string adjective = r.Pick(kAdjectives);
  const std::string noun = r.Pick(kNouns);
  switch (r.Below(8)) {
    case 0:
      return "The " + adjective + " " + noun;
    case 1:
      return "The " + noun + " of " + r.Pick(kPlaces);
    case 2:
      return adjective + " " + noun + "s";
    case 3:
      // Only 18 topics fill this pattern: of 5000 books about 625 take it, so each such title
      // comes up some 35 times.
      return "A Short History of " + std::string(r.Pick(kTopics));
    case 4:
      return "The " + noun + ": A Novel";
    case 5:
      // The comma makes this a title that CSV must quote.
      return std::string(r.Pick(kTopics)) + " for Beginners, Volume " +
             std::to_string(1 + r.Below(6));
    case 6:
      return "Letters from " + std::string(r.Pick(kPlaces)) + " and Other Stories";
    default:
      return "The " + adjective + " " + noun + " and the " + r.Pick(kNouns) + " of " +
             r.Pick(kPlaces);
  }
}

// The lists allow 40 * 40 = 1600 names without an initial. Three in four books take one of these,
// so among 5000 each appears about twice (3750 / 1600), while names with an initial seldom repeat.
std::string Author(Random& r) {
  std::string name = r.Pick(kFirstNames);
  if (r.Below(4) == 0) {
    name += ' ';
    name += static_cast<char>('A' + r.Below(26));
    name += '.';
  }
  return name + " " + r.Pick(kLastNames);
}

}  // namespace

// Books are drawn one after another, so with the same seed a run of 10 equals the first 10 of a
// run of 5000. A negative n would become a huge size in the cast, and reserve would throw.
std::vector<TextBook> RealisticBooks(int n, std::uint64_t seed) {
  Random r(seed);
  std::vector<TextBook> books;
  books.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    TextBook b;
    b.title = Title(r);
    b.author = Author(r);
    b.publisher = r.Pick(kPublishers);
    b.genre = r.Pick(kGenres);
    // 1850 to 2024.
    b.copyright = 1850 + r.Below(175);
    // Most books are first editions.
    b.edition = r.Below(3) != 0 ? 1 : 2 + r.Below(10);
    // 48 to 1197 pages.
    b.pages = 48 + r.Below(1150);
    books.push_back(std::move(b));
  }
  return books;
}

void AppendTo(BookTable& table, const std::vector<TextBook>& books) {
  // The loop fills slots in place with no bounds check of its own, so the caller must have made
  // sure that the books fit.
  Book* slot = table.FreeSlots();
  for (const TextBook& t : books) {
    Book& b = *slot++;
    // A slot may still hold old bytes, since making a table anew leaves its storage alone.
    // Clearing it also supplies the terminators: each strncpy below stops one byte short of its
    // field, so an overlong text is cut and its last byte stays 0.
    std::memset(&b, 0, sizeof b);
    std::strncpy(b.title, t.title.c_str(), sizeof b.title - 1);
    std::strncpy(b.author, t.author.c_str(), sizeof b.author - 1);
    std::strncpy(b.publisher, t.publisher.c_str(), sizeof b.publisher - 1);
    std::strncpy(b.genre, t.genre.c_str(), sizeof b.genre - 1);
    b.copyright = t.copyright;
    b.edition = t.edition;
    b.pages = t.pages;
  }
  // Comes last because it is given only a count: the slots must already hold the books. No
  // position number is set above, so the numbering promised in the header rests on this call.
  table.Append(static_cast<int>(books.size()));
}

}  // namespace folioset::bench
