"""scripts/check-public-data on small trees: what it must find, and what it must let pass."""

import importlib.machinery
import importlib.util
import os
import tempfile
import unittest

SCRIPT = os.path.join(os.environ['KIV_SOURCE_DIR'], 'scripts', 'check-public-data')
_loader = importlib.machinery.SourceFileLoader('check_public_data', SCRIPT)
check_public_data = importlib.util.module_from_spec(
    importlib.util.spec_from_loader('check_public_data', _loader))
_loader.exec_module(check_public_data)


def run(files, pending=(), not_yet_closed=()):
    """The problems the check finds in a tree of files, with the given lists of exceptions."""
    saved = check_public_data.PENDING, check_public_data.NOT_YET_CLOSED
    check_public_data.PENDING, check_public_data.NOT_YET_CLOSED = pending, not_yet_closed
    try:
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                full = os.path.join(root, path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, 'w', encoding='utf-8') as f:
                    f.write(text)
            return check_public_data.check(root)
    finally:
        check_public_data.PENDING, check_public_data.NOT_YET_CLOSED = saved


class Offenders(unittest.TestCase):
    def test_each_form_of_public_data_fails(self):
        cases = [
            ('public data in a class with private data',
             'class A {\n    int hidden_;\npublic:\n    int shown;\n};\n',
             'a.h:1: class A: has public data (shown) and private members beside it (hidden_)'),
            ('a struct with a member function',
             'struct S {\n    int x;\n    int twice() const { return 2 * x; }\n};\n',
             'a.h:1: struct S: has public data (x) and member functions (twice())'),
            ('public: after private:',
             'struct S {\nprivate:\n    int hidden;\npublic:\n    int shown;\n};\n',
             'has public data (shown) and private members beside it (hidden)'),
            ('a bit-field',
             'class S {\npublic:\n    unsigned flag : 1;\n    void set();\n};\n',
             'has public data (flag) and member functions (set())'),
            ('an array',
             'struct S {\n    int cells[4] = {};\n    int sum() const;\n};\n',
             'has public data (cells) and member functions (sum())'),
            ('brace-initialised members, one holding a lambda with braces of its own',
             'struct S {\n    std::vector<int> v{1, 2};\n'
             '    std::function<void()> f = [] { struct L { int y; }; int z{}; };\n'
             '    void run();\n};\n',
             'has public data (v, f) and member functions (run())'),
            ('a function-pointer member beside a member function',
             'struct S {\n    void (*callback)(int) = nullptr;\n    int (Other::*pick)() const;\n'
             '    void call();\n};\n',
             'has public data (callback, pick) and member functions (call())'),
            ('a template class, the marker place being above its template line',
             'template <typename T, int N = (3 > 2)>\nstruct Box {\n    T value;\n'
             '    template <class U>\n    requires std::is_integral_v<U> && (N > 0)\n'
             '    U get() const;\n};\n',
             'a.h:2: struct Box: has public data (value) and member functions (get())'),
            ('a nested class',
             'namespace n {\nclass Outer {\npublic:\n    struct Inner {\n        int x;\n'
             '        void f();\n    };\nprivate:\n    int y_;\n};\n}\n',
             'a.h:4: struct n::Outer::Inner: has public data (x) and member functions (f())'),
            ('a class with a virtual function',
             'struct S {\n    int x;\n    virtual ~S() = default;\n};\n',
             'has public data (x) and a virtual function'),
            ('an override makes a function virtual too',
             'struct S : Plain {\n    int x;\n    ~S() override;\n};\nstruct Plain {};\n',
             'has public data (x) and a virtual function'),
            ('a struct deriving from a class with private state',
             'class Base {\n    int hidden_;\npublic:\n    int get() const;\n};\n'
             'struct Derived : Base {\n    int extra;\n};\n',
             'struct Derived: has public data (extra) and a base Base that is not a plain record'),
            ('a struct deriving from a class outside the tree',
             'struct Failure : std::runtime_error {\n    int code;\n};\n',
             'a base std::runtime_error that is not a plain record'),
            ('fields from an X-macro list of the file',
             '#define FIELDS(X) X(alpha) X(beta)\n#define FIELD(n) int n;\n'
             'struct S {\n    FIELDS(FIELD)\n    void f();\n};\n',
             'has public data (alpha, beta) and member functions (f())'),
            ('braces and semicolons in comments and literals',
             'struct S {\n    const char* s = "};";  /* }; */\n    char c = \'}\';  // };\n'
             '    const char* r = R"x(};" })x";\n    int n = 1\'000;\n    int f();\n};\n',
             'has public data (s, c, r, n) and member functions (f())'),
            ('only the first branch of an #if is read',
             'struct S {\n#if defined(A)\n    int x;\n#else\n    int x; };\n#endif\n'
             '    void f();\n};\n',
             'has public data (x) and member functions (f())'),
            ('a static member function is no record\'s, unless it is a named constructor',
             'struct S {\n    int x;\n    static S make();\n'
             '    static std::optional<S> parse(std::string_view text);\n    static int count();\n'
             '};\n',
             'member functions (static parse(), static count())'),
            ('an operator other than a comparison',
             'struct S {\n    int x;\n    S operator+(const S&) const;\n    int operator[](int) const;\n'
             '};\n',
             'member functions (operator+(), operator[]())'),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                problems = run({'src/a/a.h': text})
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(expected, problems[0])
                self.assertTrue(problems[0].startswith('src/a/a.h:'), problems[0])

    def test_what_passes(self):
        cases = [
            ('a plain record with constructors, a named one, comparisons and a conversion',
             'struct P {\n    int x = 0;\n    int y{};\n    std::string name = "a{";\n'
             '    P() = default;\n    P(int a, int b) : x(a), y{b} {}\n'
             '    explicit P(std::string n) noexcept : name{std::move(n)} {}\n'
             '    P(const P&) = default;\n    P& operator=(const P&) = default;\n    ~P() = default;\n'
             '    friend bool operator==(const P&, const P&) = default;\n'
             '    auto operator<=>(const P&) const = default;\n'
             '    bool operator<(const P& o) const { return x < o.x; }\n'
             '    explicit operator bool() const { return x || y; }\n'
             '    [[nodiscard]] static P origin() { return {}; }\n};\n'),
            ('constants, enums, aliases, friends and nested types are no data',
             'struct Limits {\n    static constexpr int max = 3;\n    static const int min;\n'
             '    inline static std::string label = "x";\n    enum class Kind : int { A, B };\n'
             '    enum Old { C, D };\n    enum class Later : int;\n    struct Forward;\n'
             '    using Size = int;\n    typedef int Count;\n    struct Tag {};\n'
             '    friend class Other;\n    friend void swap(Limits&, Limits&);\n'
             '    static_assert(sizeof(int) == 4);\n'
             '    static Limits make();\n    int bits() const;\nprivate:\n    int value_;\n};\n'),
            ('private data only',
             'class C {\npublic:\n    C();\n    int size() const { return size_; }\n'
             '    struct Part { int a; };\nprivate:\n    int size_ = 0;\n    void grow();\n};\n'),
            ('a record deriving from a plain record of the tree',
             'struct Base {\n    int a;\n};\nstruct Derived : public Base {\n    int b;\n};\n'),
            ('an anonymous union member of a plain record',
             'struct V {\n    int kind;\n    union {\n        int i;\n        float f;\n    };\n};\n'),
            ('a marked exception with a reason',
             '// The look of a button.\n'
             '// public data: a gui element\'s style record that callers build with\n'
             '// designated initializers\nstruct Style {\n    int size;\n'
             '    Style merged(const Style&) const;\n};\n'),
            ('a marker above the template line',
             '// public data: an awaiter, whose members the language calls\ntemplate <class T>\n'
             'struct Await {\n    T* self;\n    bool await_ready() const;\n};\n'),
            ('member templates defined out of line, and a nested class defined outside',
             'class C {\npublic:\n    template <class T> T get() const;\n    struct Part;\n'
             'private:\n    int x_;\n};\ntemplate <class T> T C::get() const { return T(x_); }\n'
             'struct C::Part {\n    int a;\n};\n'),
            ('a member function named like a class-key use',
             'class Q {\npublic:\n    struct stat* info() const;\nprivate:\n    struct stat st_;\n};\n'),
        ]
        for name, text in cases:
            with self.subTest(name):
                self.assertEqual(run({'src/a/a.h': text}), [])

    def test_where_the_rule_applies(self):
        offender = 'struct S {\n    int x;\n    void f();\n};\n'
        tree = {
            'gui/platform/test/fake.h': offender,  # the test platform
            'tests/a/t.cpp': '#include "a/own.h"\n#include "b/shared.h"\n' + offender,
            'tests/a/own.h': offender,             # a test's own helper
            'tests/b/shared.h': offender,          # included from tests/a: shared
            'tests/support/s.h': offender,
            'bench/x/b.cpp': offender,
            'fuzz/f.cpp': offender,
            'gui/src/w.cpp': offender,
        }
        found = sorted(p.split(':')[0] for p in run(tree))
        self.assertEqual(found, ['bench/x/b.cpp', 'fuzz/f.cpp', 'gui/src/w.cpp',
                                 'tests/b/shared.h', 'tests/support/s.h'])


class Exceptions(unittest.TestCase):
    OFFENDER = 'struct S {\n    int x;\n    void f();\n};\n'

    def test_markers_that_do_not_hold(self):
        cases = [
            ('a marker without a reason', '// public data:\n' + self.OFFENDER,
             'src/a/a.h:2: struct S: its public data marker gives no reason'),
            ('a marker with a word for a reason', '// public data: legacy\n' + self.OFFENDER,
             'its public data marker gives no reason'),
            ('a marker on a plain record',
             '// public data: callers build it with designated initializers\n'
             'struct S {\n    int x;\n};\n',
             'its public data marker is not needed any more'),
            ('a marker on a class with no public data',
             '// public data: callers build it with designated initializers\n'
             'class S {\n    int x_;\npublic:\n    void f();\n};\n',
             'its public data marker is not needed any more'),
            ('a marker on a half-open class',
             '// public data: callers build it with designated initializers\n'
             'class S {\n    int x_;\npublic:\n    int y;\n};\n',
             'that is no exception, make the data private'),
            ('a marker separated from the head by code',
             '// public data: callers build it with designated initializers\nint gap;\n' +
             self.OFFENDER, 'struct S: has public data (x)'),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                problems = run({'src/a/a.h': text})
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(expected, problems[0])

    def test_lists_of_classes_not_closed_yet(self):
        tree = {'src/a/a.h': 'namespace n {\n' + self.OFFENDER + 'struct Done {\n    int x;\n};\n'
                             '// public data: a record callers build with designated initializers\n'
                             'struct Marked {\n    int x;\n    void f();\n};\n}\n'}
        self.assertEqual(run(tree, pending=('n::S',)), [])
        self.assertEqual(run(tree, not_yet_closed=('n::S',)), [])
        cases = [
            ('an entry for a class that passes now', ('n::Done',),
             'PENDING names n::Done, which passes now'),
            ('an entry for a class with a marker of its own', ('n::Marked',),
             'PENDING names n::Marked, which passes now or carries a marker of its own'),
            ('an entry for a class that is gone', ('n::Gone',),
             'PENDING names n::Gone, which is no class of the tree'),
        ]
        for name, pending, expected in cases:
            with self.subTest(name):
                problems = run(tree, pending=('n::S',) + pending)
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(expected, problems[0])


if __name__ == '__main__':
    unittest.main()
