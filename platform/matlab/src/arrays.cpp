// The mx array API of the emulated MATLAB host: creation, queries, element access, cells and
// structs, and mx memory. Every array is registered with the host so that live arrays can be
// counted and the temporaries of a finished MEX call freed, as MATLAB frees them.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "host_internal.h"

using orvane::host::detail::checkThread;
using orvane::host::detail::currentFrame;
using orvane::host::detail::defect;
using orvane::host::detail::Frame;
using orvane::host::detail::state;

namespace orvane::host::detail {
namespace {

// The tests here compare enum values, so they depend on the order of mxClassID: logical to uint64
// is one range, with void inside it and excluded. Cells and structs fall outside because they keep
// their contents in elements, not in re and im.
bool hasNumericStorage(mxClassID c) {
  return c >= mxLOGICAL_CLASS && c <= mxUINT64_CLASS && c != mxVOID_CLASS;
}

// Narrower than hasNumericStorage: logical and char arrays have data blocks but do not count as
// numeric. The numeric creators use this to refuse any class that is not a number.
bool isNumericClass(mxClassID c) { return c >= mxDOUBLE_CLASS && c <= mxUINT64_CLASS; }

// Bytes per element of one part, so a complex array needs this twice. Classes in the default
// branch, such as objects and function handles, give 0, which makes newArray skip its size limit
// and copyTree compute no bytes.
size_t elementSize(mxClassID c) {
  switch (c) {
    case mxDOUBLE_CLASS:
    case mxINT64_CLASS:
    case mxUINT64_CLASS:
      return 8;
    case mxSINGLE_CLASS:
    case mxINT32_CLASS:
    case mxUINT32_CLASS:
      return 4;
    case mxINT16_CLASS:
    case mxUINT16_CLASS:
    case mxCHAR_CLASS:
      return 2;
    case mxINT8_CLASS:
    case mxUINT8_CLASS:
      return 1;
    case mxLOGICAL_CLASS:
      return sizeof(mxLogical);
    case mxCELL_CLASS:
    case mxSTRUCT_CLASS:
      return sizeof(mxArray *);
    default:
      return 0;
  }
}

// Product of the dimensions, or false on overflow.
bool elementCount(const std::vector<mwSize> &dims, size_t *count) {
  // Starting at 1 makes an empty dimension list count as one element. For 2x3x4 the product runs
  // 2, 6, 24.
  size_t n = 1;
  for (mwSize d : dims) {
    // The division tests for overflow before the multiplication happens, and the test for 0 keeps
    // it from dividing by zero. On failure *count is left untouched.
    if (d != 0 && n > std::numeric_limits<size_t>::max() / d) return false;
    n *= d;
  }
  *count = n;
  return true;
}

// The result of elementCount can be ignored because newArray refuses dimensions whose product
// overflows, and a created array keeps its dimensions.
size_t numel(const mxArray *a) {
  size_t n = 0;
  elementCount(a->dims, &n);
  return n;
}

// Keeps the rule that an array has at least two dimensions and no trailing ones beyond the second:
// {3} becomes {3, 1}, {2, 3, 1, 1} becomes {2, 3}, and an empty list becomes {1, 1}. mxGetM and
// mxGetN rely on the first part of it.
std::vector<mwSize> normalisedDims(mwSize ndim, const mwSize *dims) {
  std::vector<mwSize> d(dims, dims + ndim);
  while (d.size() < 2) d.push_back(1);
  while (d.size() > 2 && d.back() == 1) d.pop_back();
  return d;
}

// Allocation failure: ends the MEX call as MATLAB does; outside a call the caller gets NULL.
mxArray *outOfMemory() {
  // Inside a call raise does not come back, so callers must release whatever they hold before they
  // come here. The nullptr below is reached only when no call is running.
  if (currentFrame() != nullptr) raise(kOutOfMemoryMessage, kOutOfMemoryIdentifier);
  return nullptr;
}

// The frame is the call that owns the array as a temporary. With a null frame the array is live
// but belongs to no call, so no end of a call frees it.
void registerArray(mxArray *a, Frame *frame) {
  a->magic = kArrayMagic;
  state().live.insert(a);
  a->frame = frame;
  if (frame != nullptr) frame->temporaries.insert(a);
}

// Copies the whole tree below src. Each node becomes live but gets no frame: children are reached
// through their parent, and duplicate() gives a frame to the root alone. The borrowed count is not
// copied, since the copy is not the argument its source may be.
mxArray *copyTree(const mxArray *src) {
  auto *a = new mxArray_tag;
  a->magic = kArrayMagic;
  a->classId = src->classId;
  a->dims = src->dims;
  a->complex = src->complex;
  a->fields = src->fields;
  a->objectClass = src->objectClass;
  a->message = src->message;
  a->identifier = src->identifier;
  size_t bytes = numel(src) * elementSize(src->classId);
  // An empty array has no data block, and its copy keeps the null pointer instead of getting a
  // block of zero bytes.
  if (src->re != nullptr) {
    a->re = std::malloc(bytes);
    std::memcpy(a->re, src->re, bytes);
  }
  if (src->im != nullptr) {
    a->im = std::malloc(bytes);
    std::memcpy(a->im, src->im, bytes);
  }
  a->elements.resize(src->elements.size(), nullptr);
  for (size_t i = 0; i < src->elements.size(); ++i) {
    // A slot that was never filled stays null in the copy.
    if (src->elements[i] == nullptr) continue;
    mxArray *child = copyTree(src->elements[i]);
    // The child must point to the new container. With the source as parent, the ancestor test and
    // the ownership checks would follow the wrong tree.
    child->parent = a;
    a->elements[i] = child;
  }
  state().live.insert(a);
  return a;
}

// Walks up the parent links from `of`. setElement uses it to keep containers free of cycles,
// because copyTree and destroyTree recurse through elements and would never end on one.
bool isAncestorOrSelf(const mxArray *candidate, const mxArray *of) {
  for (const mxArray *p = of; p != nullptr; p = p->parent)
    if (p == candidate) return true;
  return false;
}

// Stores value in container->elements[slot]. A replaced element is not freed (as in MATLAB) but
// becomes a temporary of the running call again, so it is freed and counted at its end.
void setElement(mxArray *container, size_t slot, mxArray *value, const char *function) {
  mxArray *old = container->elements[slot];
  // Storing the element that is already there changes nothing. Without this early return it would
  // be reported below as already stored in a container.
  if (old == value) return;
  // A null value needs no checks and simply empties the slot. For a real value all checks come
  // before the first change, so a refused value leaves both the container and the value as they
  // were.
  if (value != nullptr) {
    if (!isLive(value))
      defect(std::string(function) + ": the value is not a live array (destroyed already?)");
    if (value->parent != nullptr)
      defect(std::string(function) + ": the value is already stored in a cell or struct");
    if (isAncestorOrSelf(value, container))
      defect(std::string(function) + ": storing an array inside itself");
    if (value->borrowed > 0)
      defect(std::string(function) + ": the value is an argument of a running call (not owned)");
    // Ownership passes from the call to the container. If the value stayed among the temporaries,
    // the end of the call would free it although the container still refers to it.
    if (value->frame != nullptr) value->frame->temporaries.erase(value);
    value->frame = nullptr;
    value->parent = container;
  }
  container->elements[slot] = value;
  if (old != nullptr) {
    // The parent link is cleared so that the old element counts as free-standing again and may be
    // destroyed or stored elsewhere. It goes to the call running now, which need not be the one
    // that created it.
    old->parent = nullptr;
    adoptTemporary(old, currentFrame());
  }
}

// Compares names exactly, including case, and returns -1 for a null or unknown name. Field names
// within one struct are unique, because both mxCreateStructMatrix and mxAddField refuse
// duplicates.
int findField(const mxArray *a, const char *name) {
  if (name == nullptr) return -1;
  for (size_t i = 0; i < a->fields.size(); ++i)
    if (a->fields[i] == name) return static_cast<int>(i);
  return -1;
}

bool isStruct(const mxArray *a) { return a != nullptr && a->classId == mxSTRUCT_CLASS; }

}  // namespace

// Looks up the address only and never reads through it, so it can be asked about a pointer whose
// array is already gone.
bool isLive(const mxArray *a) {
  return a != nullptr && state().live.count(const_cast<mxArray *>(a)) != 0;
}

// Common path of all the creators. Dimensions are taken as given, so callers with a free dimension
// list pass it through normalisedDims first. The result belongs to the running call, if there is
// one.
mxArray *newArray(mxClassID classId, const std::vector<mwSize> &dims, bool complex) {
  size_t n = 0;
  if (!elementCount(dims, &n)) return outOfMemory();
  size_t es = elementSize(classId);
  // Dividing the limit avoids an overflow in n * es. With a limit of 2 GiB, 268435456 doubles pass
  // and one more fails. The limit holds for the real and the imaginary part separately.
  if (es != 0 && n > kMaxAllocation / es) return outOfMemory();
  auto *a = new mxArray_tag;
  a->classId = classId;
  a->dims = dims;
  a->complex = complex;
  // An empty array gets no data block, so its re and im stay null and the data getters return null
  // for it. calloc makes new elements start as zero.
  if (hasNumericStorage(classId) && n > 0) {
    a->re = std::calloc(n, es);
    if (complex) a->im = std::calloc(n, es);
    if (a->re == nullptr || (complex && a->im == nullptr)) {
      // Everything is released before outOfMemory, which may not return. Freeing a null part is
      // harmless, and the array is not registered yet, so no table has to be corrected.
      std::free(a->re);
      std::free(a->im);
      delete a;
      return outOfMemory();
    }
  } else if (classId == mxCELL_CLASS) {
    // Cells start with all slots null. Structs get their slots in mxCreateStructMatrix, because
    // the number depends on the field names as well.
    a->elements.assign(n, nullptr);
  }
  registerArray(a, currentFrame());
  return a;
}

// Frees an array with all it contains, children first. `how` is kept as the reason that
// mxDestroyArray reports if the same pointer comes back; children get their own reason, since
// their owner never destroyed them directly.
void destroyTree(mxArray *a, const std::string &how) {
  for (mxArray *child : a->elements)
    if (child != nullptr) destroyTree(child, "freed with the cell or struct that held it");
  std::free(a->re);
  std::free(a->im);
  State &s = state();
  s.live.erase(a);
  // The array must leave its call's temporaries here, or the end of that call would meet a dead
  // pointer.
  if (a->frame != nullptr) a->frame->temporaries.erase(a);
  // The header stays (emptied) for a while: its address is not given to a new array, and a
  // second destroy of it says how it was freed.
  *a = mxArray_tag();
  s.freed[a] = how;
  s.freedOrder.push_back(a);
  // Only a limited number of emptied headers is kept. Once the oldest is deleted its address can
  // be used again, so its entry in `freed` has to go first, or a later array at that address could
  // be mistaken for a freed one.
  if (s.freedOrder.size() > kFreedArraysKept) {
    mxArray *oldest = s.freedOrder.front();
    s.freedOrder.pop_front();
    s.freed.erase(oldest);
    delete oldest;
  }
}

// Records what the call owns at the moment of the error. mxDestroyArray and mxFree look into these
// sets to report code that runs while the error unwinds and frees the same things. Arrays and
// memory created later are not in the sets. Built-ins are exempt.
void errorEndsCall(Frame *frame) {
  if (frame == nullptr || frame->builtin) return;
  frame->freedAfterError.insert(frame->temporaries.begin(), frame->temporaries.end());
  frame->memoryFreedAfterError.insert(frame->memory.begin(), frame->memory.end());
}

// Moves an array from its present call, if any, to `frame`, so that it is a temporary of at most
// one call. A null frame leaves it without an owner.
void adoptTemporary(mxArray *a, Frame *frame) {
  if (a->frame != nullptr) a->frame->temporaries.erase(a);
  a->frame = frame;
  if (frame != nullptr) frame->temporaries.insert(a);
}

// An exception has no elements; its text lives in the message and identifier fields of the header,
// where mxGetProperty reads it. objectClass is what mxGetClassName reports for it.
mxArray *createException(const std::string &message, const std::string &identifier) {
  mxArray *a = newArray(mxOBJECT_CLASS, {1, 1}, false);
  a->objectClass = "MException";
  a->message = message;
  a->identifier = identifier;
  return a;
}

// Only the root becomes a temporary of the running call. The copied children are freed with it, so
// listing them as well would free them twice.
mxArray *duplicate(const mxArray *pm) {
  mxArray *a = copyTree(pm);
  a->magic = kArrayMagic;
  a->frame = currentFrame();
  if (a->frame != nullptr) a->frame->temporaries.insert(a);
  return a;
}

std::u16string utf8ToUtf16(const std::string &text) {
  std::u16string out;
  // The byte count is an upper bound for the UTF-16 length: one to three bytes give one unit, four
  // bytes give two, and an invalid byte gives one.
  out.reserve(text.size());
  const auto *s = reinterpret_cast<const unsigned char *>(text.data());
  size_t n = text.size(), i = 0;
  while (i < n) {
    unsigned c = s[i];
    unsigned cp = 0;
    size_t len = 0;
    // The lead byte gives the length and the first bits. A stray continuation byte (0x80 to 0xBF)
    // or a byte from 0xF8 up matches no branch, keeps len at 0 and is treated as invalid.
    if (c < 0x80) {
      cp = c, len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F, len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F, len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07, len = 4;
    }
    // A sequence cut off by the end of the text is invalid, and this test also keeps the loop
    // below from reading past the end.
    bool valid = len != 0 && i + len <= n;
    for (size_t k = 1; valid && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) valid = false;
      // Each continuation byte adds six bits: C3 A9 starts as 0x03 and becomes (0x03 << 6) | 0x29
      // = 0xE9.
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Refuses well-formed sequences with a forbidden value: longer than needed (C0 80 for 0),
    // above U+10FFFF, or a surrogate code point, which UTF-8 may not encode.
    if (valid && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
                  (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp < 0xE000)))
      valid = false;
    if (!valid) {
      // Not UTF-8: take the byte as a Latin-1 character, as a code-page conversion would.
      out.push_back(static_cast<char16_t>(c));
      // Only one byte is skipped, so the bytes after it get their own chance: E9 41 gives U+00E9
      // and then 'A', although E9 announced three bytes.
      ++i;
      continue;
    }
    // Characters beyond U+FFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, whose
    // upper ten bits give D83D and lower ten bits DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

namespace {

// The lead byte holds the length and the top bits, each following byte six more: U+20AC gives E2
// 82 AC. Surrogates are not checked here; utf8Characters replaces them before the call.
void appendUtf8(std::string &out, unsigned cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// UTF-8 of each character separately, so that truncation never splits one.
std::vector<std::string> utf8Characters(const char16_t *u, size_t n) {
  std::vector<std::string> chars;
  for (size_t i = 0; i < n; ++i) {
    unsigned c = u[i];
    std::string one;
    // A high surrogate counts as half of a pair only when a low one follows within the text. D83D
    // DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600, and the extra ++i consumes the second unit.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000) {
      appendUtf8(one, 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      // A surrogate without its partner has no valid UTF-8 form, so it becomes the replacement
      // character U+FFFD.
      appendUtf8(one, 0xFFFD);
    } else {
      appendUtf8(one, c);
    }
    chars.push_back(std::move(one));
  }
  return chars;
}

}  // namespace

// Not an exact inverse of utf8ToUtf16 for invalid input: a lone byte E9 was read as U+00E9 and
// comes back as the two bytes C3 A9.
std::string utf16ToUtf8(const char16_t *units, size_t count) {
  std::string out;
  for (const std::string &c : utf8Characters(units, count)) out += c;
  return out;
}

void *allocate(size_t bytes, bool zero) {
  if (bytes > kMaxAllocation) {
    outOfMemory();
    return nullptr;
  }
  // A request for 0 bytes still gets a block of one byte, so a null result means failure and
  // nothing else.
  void *p = zero ? std::calloc(bytes == 0 ? 1 : bytes, 1) : std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) {
    outOfMemory();
    return nullptr;
  }
  Frame *f = currentFrame();
  // The table tells mxRealloc and mxFree that the block is one of the host's and which call owns
  // it. A block allocated outside any call has a null owner and stays until it is freed
  // explicitly.
  state().allocations[p] = f;
  if (f != nullptr) f->memory.insert(p);
  return p;
}

}  // namespace orvane::host::detail

using namespace orvane::host::detail;

namespace {
// Indexed directly by class id in mxGetClassName, so the order must be that of mxClassID.
const char *const kClassNames[] = {
    "unknown", "cell",   "struct",          "logical", "char",   "void",  "double",
    "single",  "int8",   "uint8",           "int16",   "uint16", "int32", "uint32",
    "int64",   "uint64", "function_handle", "opaque",  "object"};
}

extern "C" {

// Entry points that touch arrays or host memory first pass their own name to checkThread. The
// plain number functions, mxIsFinite to mxGetEps, use no host state and skip it.
mxArray *mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity complexity) {
  checkThread("mxCreateDoubleMatrix");
  return newArray(mxDOUBLE_CLASS, {m, n}, complexity == mxCOMPLEX);
}

mxArray *mxCreateDoubleScalar(double value) {
  checkThread("mxCreateDoubleScalar");
  mxArray *a = newArray(mxDOUBLE_CLASS, {1, 1}, false);
  // The null test matters outside a call, where running out of memory returns null instead of
  // ending the call.
  if (a != nullptr) *static_cast<double *>(a->re) = value;
  return a;
}

mxArray *mxCreateNumericArray(mwSize ndim, const mwSize *dims, mxClassID classid,
                              mxComplexity complexity) {
  checkThread("mxCreateNumericArray");
  // A null dims is accepted when ndim is 0, which gives a 1x1 array. Char, logical, cell and
  // struct classes are refused with null; they have creators of their own.
  if ((dims == nullptr && ndim > 0) || !isNumericClass(classid)) return nullptr;
  return newArray(classid, normalisedDims(ndim, dims), complexity == mxCOMPLEX);
}

mxArray *mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID classid, mxComplexity complexity) {
  checkThread("mxCreateNumericMatrix");
  if (!isNumericClass(classid)) return nullptr;
  return newArray(classid, {m, n}, complexity == mxCOMPLEX);
}

mxArray *mxCreateLogicalScalar(mxLogical value) {
  checkThread("mxCreateLogicalScalar");
  mxArray *a = newArray(mxLOGICAL_CLASS, {1, 1}, false);
  if (a != nullptr) *static_cast<mxLogical *>(a->re) = value;
  return a;
}

mxArray *mxCreateLogicalMatrix(mwSize m, mwSize n) {
  checkThread("mxCreateLogicalMatrix");
  return newArray(mxLOGICAL_CLASS, {m, n}, false);
}

mxArray *mxCreateLogicalArray(mwSize ndim, const mwSize *dims) {
  checkThread("mxCreateLogicalArray");
  if (dims == nullptr && ndim > 0) return nullptr;
  return newArray(mxLOGICAL_CLASS, normalisedDims(ndim, dims), false);
}

// The text is read as UTF-8 and the array's length counts UTF-16 units, not bytes: the two bytes
// C3 A9 give a 1x1 array.
mxArray *mxCreateString(const char *str) {
  checkThread("mxCreateString");
  if (str == nullptr) return nullptr;
  std::u16string text = utf8ToUtf16(str);
  // "" gives 0x0, like the literal '' (MATLAB's own choice here is not documented).
  std::vector<mwSize> dims =
      text.empty() ? std::vector<mwSize>{0, 0} : std::vector<mwSize>{1, text.size()};
  mxArray *a = newArray(mxCHAR_CLASS, dims, false);
  if (a != nullptr && !text.empty()) std::memcpy(a->re, text.data(), text.size() * sizeof(mxChar));
  return a;
}

mxArray *mxCreateCharArray(mwSize ndim, const mwSize *dims) {
  checkThread("mxCreateCharArray");
  if (dims == nullptr && ndim > 0) return nullptr;
  return newArray(mxCHAR_CLASS, normalisedDims(ndim, dims), false);
}

mxArray *mxCreateCharMatrixFromStrings(mwSize m, const char **str) {
  checkThread("mxCreateCharMatrixFromStrings");
  if (m > 0 && str == nullptr) return nullptr;
  std::vector<std::u16string> rows;
  size_t width = 0;
  for (mwSize r = 0; r < m; ++r) {
    if (str[r] == nullptr) return nullptr;
    // The first pass converts all rows and finds the longest, measured in UTF-16 units, before the
    // array is created. A null row ends the function with nothing to undo.
    rows.push_back(utf8ToUtf16(str[r]));
    width = std::max(width, rows.back().size());
  }
  mxArray *a = newArray(mxCHAR_CLASS, {m, m == 0 ? 0 : width}, false);
  if (a == nullptr) return nullptr;
  auto *c = static_cast<mxChar *>(a->re);
  // With the rows "ab" and "c", m is 2 and the width is 2, so the elements are stored as a, c, b,
  // blank. If all rows are empty the inner loop never runs and the null data pointer is not
  // touched.
  for (size_t r = 0; r < m; ++r)  // column-major, rows padded with blanks
    for (size_t k = 0; k < width; ++k) c[k * m + r] = k < rows[r].size() ? rows[r][k] : u' ';
  return a;
}

mxArray *mxCreateCellMatrix(mwSize m, mwSize n) {
  checkThread("mxCreateCellMatrix");
  return newArray(mxCELL_CLASS, {m, n}, false);
}

mxArray *mxCreateCellArray(mwSize ndim, const mwSize *dims) {
  checkThread("mxCreateCellArray");
  if (dims == nullptr && ndim > 0) return nullptr;
  return newArray(mxCELL_CLASS, normalisedDims(ndim, dims), false);
}

mxArray *mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char **fieldnames) {
  checkThread("mxCreateStructMatrix");
  if (nfields < 0 || (nfields > 0 && fieldnames == nullptr)) return nullptr;
  std::vector<std::string> names;
  // All names are checked before the array exists, so a null, empty or repeated name returns null
  // without leaving an array behind.
  for (int i = 0; i < nfields; ++i) {
    if (fieldnames[i] == nullptr || fieldnames[i][0] == '\0') return nullptr;
    for (const std::string &known : names)
      if (known == fieldnames[i]) return nullptr;
    names.emplace_back(fieldnames[i]);
  }
  mxArray *a = newArray(mxSTRUCT_CLASS, {m, n}, false);
  if (a == nullptr) return nullptr;
  a->fields = names;
  // The slots of one struct element lie side by side: field f of element i is at i * nfields + f.
  // A 1x2 struct with three fields has six slots, all null at first. The field functions below
  // depend on this layout.
  a->elements.assign(m * n * names.size(), nullptr);
  return a;
}

mxArray *mxDuplicateArray(const mxArray *pm) {
  checkThread("mxDuplicateArray");
  if (pm == nullptr) return nullptr;
  return duplicate(pm);
}

void mxDestroyArray(mxArray *pm) {
  checkThread("mxDestroyArray");
  if (pm == nullptr) return;
  // Must come before any look at the fields of pm, since the pointer may be stale. The freed table
  // is only consulted to give a more exact message. The code further down counts on defect not
  // returning.
  if (!isLive(pm)) {
    auto it = state().freed.find(pm);
    if (it != state().freed.end())
      defect("mxDestroyArray: not a live array: it was " + it->second + " (freed twice)");
    defect("mxDestroyArray: not a live array (destroyed twice, or not created by the host)");
  }
  if (pm->parent != nullptr)
    defect(
        "mxDestroyArray: the array belongs to a cell or struct (result of mxGetCell/mxGetField)");
  if (pm->borrowed > 0)
    defect("mxDestroyArray: the array is an argument of a running call and belongs to its caller");
  // While an error ends the call, its temporaries are still live, so the check for live arrays
  // above cannot catch this case. The set filled by errorEndsCall does.
  if (pm->frame != nullptr && pm->frame->freedAfterError.count(pm) != 0)
    defect("mxDestroyArray: the array is freed by MATLAB after the error that is ending the " +
           ("call to " + pm->frame->name) +
           " (an array freed twice: a MEX function must not free its arrays in code that the "
           "error runs, such as a destructor)");
  destroyTree(pm, "destroyed by mxDestroyArray");
}

size_t mxGetM(const mxArray *pm) {
  checkThread("mxGetM");
  return pm == nullptr ? 0 : pm->dims[0];
}

// All dimensions after the first are folded into the column count, so a 2x3x4 array has 12
// columns.
size_t mxGetN(const mxArray *pm) {
  checkThread("mxGetN");
  if (pm == nullptr) return 0;
  size_t n = 1;
  for (size_t i = 1; i < pm->dims.size(); ++i) n *= pm->dims[i];
  return n;
}

size_t mxGetNumberOfElements(const mxArray *pm) {
  checkThread("mxGetNumberOfElements");
  return pm == nullptr ? 0 : numel(pm);
}

mwSize mxGetNumberOfDimensions(const mxArray *pm) {
  checkThread("mxGetNumberOfDimensions");
  return pm == nullptr ? 0 : pm->dims.size();
}

const mwSize *mxGetDimensions(const mxArray *pm) {
  checkThread("mxGetDimensions");
  return pm == nullptr ? nullptr : pm->dims.data();
}

size_t mxGetElementSize(const mxArray *pm) {
  checkThread("mxGetElementSize");
  return pm == nullptr ? 0 : elementSize(pm->classId);
}

mxClassID mxGetClassID(const mxArray *pm) {
  checkThread("mxGetClassID");
  return pm == nullptr ? mxUNKNOWN_CLASS : pm->classId;
}

const char *mxGetClassName(const mxArray *pm) {
  checkThread("mxGetClassName");
  if (pm == nullptr) return "unknown";
  // Objects report the name of their own class, for example "MException". The pointer refers to
  // the array's own string and ends with the array.
  if (pm->classId == mxOBJECT_CLASS) return pm->objectClass.c_str();
  return kClassNames[pm->classId];
}

bool mxIsClass(const mxArray *pm, const char *classname) {
  checkThread("mxIsClass");
  if (pm == nullptr || classname == nullptr) return false;
  // Compares the reported name, so an exception matches "MException" but not "object".
  return std::strcmp(mxGetClassName(pm), classname) == 0;
}

// A null pointer is not an empty array and gives false.
bool mxIsEmpty(const mxArray *pm) {
  checkThread("mxIsEmpty");
  return pm != nullptr && numel(pm) == 0;
}

bool mxIsComplex(const mxArray *pm) {
  checkThread("mxIsComplex");
  // Reads the flag and not the im pointer, because an empty complex array has no imaginary block.
  return pm != nullptr && pm->complex;
}

// Generates one query per class; a null pointer gives false. #fn turns the function's name into
// the text that checkThread takes.
#define ORVANE_CLASS_PREDICATE(fn, cls)         \
  bool fn(const mxArray *pm) {                  \
    checkThread(#fn);                           \
    return pm != nullptr && pm->classId == cls; \
  }
ORVANE_CLASS_PREDICATE(mxIsDouble, mxDOUBLE_CLASS)
ORVANE_CLASS_PREDICATE(mxIsSingle, mxSINGLE_CLASS)
ORVANE_CLASS_PREDICATE(mxIsChar, mxCHAR_CLASS)
ORVANE_CLASS_PREDICATE(mxIsCell, mxCELL_CLASS)
ORVANE_CLASS_PREDICATE(mxIsStruct, mxSTRUCT_CLASS)
ORVANE_CLASS_PREDICATE(mxIsLogical, mxLOGICAL_CLASS)
ORVANE_CLASS_PREDICATE(mxIsInt8, mxINT8_CLASS)
ORVANE_CLASS_PREDICATE(mxIsInt16, mxINT16_CLASS)
ORVANE_CLASS_PREDICATE(mxIsInt32, mxINT32_CLASS)
ORVANE_CLASS_PREDICATE(mxIsInt64, mxINT64_CLASS)
ORVANE_CLASS_PREDICATE(mxIsUint8, mxUINT8_CLASS)
ORVANE_CLASS_PREDICATE(mxIsUint16, mxUINT16_CLASS)
ORVANE_CLASS_PREDICATE(mxIsUint32, mxUINT32_CLASS)
ORVANE_CLASS_PREDICATE(mxIsUint64, mxUINT64_CLASS)
ORVANE_CLASS_PREDICATE(mxIsFunctionHandle, mxFUNCTION_CLASS)
#undef ORVANE_CLASS_PREDICATE

bool mxIsNumeric(const mxArray *pm) {
  checkThread("mxIsNumeric");
  return pm != nullptr && isNumericClass(pm->classId);
}

bool mxIsLogicalScalar(const mxArray *array_ptr) {
  checkThread("mxIsLogicalScalar");
  return array_ptr != nullptr && array_ptr->classId == mxLOGICAL_CLASS && numel(array_ptr) == 1;
}

bool mxIsLogicalScalarTrue(const mxArray *array_ptr) {
  checkThread("mxIsLogicalScalarTrue");
  // The scalar test comes first because it guarantees one element and therefore a data block to
  // read.
  return mxIsLogicalScalar(array_ptr) && *static_cast<const mxLogical *>(array_ptr->re);
}

double *mxGetPr(const mxArray *pm) {
  checkThread("mxGetPr");
  // Null for any class but double, so that other data is never read as doubles. An empty double
  // array gives null too.
  if (pm == nullptr || pm->classId != mxDOUBLE_CLASS) return nullptr;
  return static_cast<double *>(pm->re);
}

double *mxGetPi(const mxArray *pm) {
  checkThread("mxGetPi");
  if (pm == nullptr || pm->classId != mxDOUBLE_CLASS) return nullptr;
  return static_cast<double *>(pm->im);
}

// Gives the data block of any class without a check, so the caller must cast by class. Cells and
// structs have no data block and give null.
void *mxGetData(const mxArray *pm) {
  checkThread("mxGetData");
  return pm == nullptr ? nullptr : pm->re;
}

void *mxGetImagData(const mxArray *pm) {
  checkThread("mxGetImagData");
  return pm == nullptr ? nullptr : pm->im;
}

double mxGetScalar(const mxArray *pm) {
  checkThread("mxGetScalar");
  // Reads the first element only. Empty arrays and cells or structs have no data block and give
  // 0.0, which the caller cannot tell from a stored zero.
  if (pm == nullptr || pm->re == nullptr) return 0.0;
  switch (pm->classId) {
    case mxDOUBLE_CLASS:
      return *static_cast<const double *>(pm->re);
    case mxSINGLE_CLASS:
      return *static_cast<const float *>(pm->re);
    case mxINT8_CLASS:
      return *static_cast<const int8_t *>(pm->re);
    case mxUINT8_CLASS:
      return *static_cast<const uint8_t *>(pm->re);
    case mxINT16_CLASS:
      return *static_cast<const int16_t *>(pm->re);
    case mxUINT16_CLASS:
      return *static_cast<const uint16_t *>(pm->re);
    case mxINT32_CLASS:
      return *static_cast<const int32_t *>(pm->re);
    case mxUINT32_CLASS:
      return *static_cast<const uint32_t *>(pm->re);
    case mxINT64_CLASS:
      // A double holds integers exactly only up to 2^53, so larger 64-bit values are rounded:
      // 9007199254740993 comes back as 9007199254740992.
      return static_cast<double>(*static_cast<const int64_t *>(pm->re));
    case mxUINT64_CLASS:
      return static_cast<double>(*static_cast<const uint64_t *>(pm->re));
    case mxLOGICAL_CLASS:
      return *static_cast<const mxLogical *>(pm->re) ? 1.0 : 0.0;
    case mxCHAR_CLASS:
      return *static_cast<const mxChar *>(pm->re);
    default:
      return 0.0;
  }
}

mxLogical *mxGetLogicals(const mxArray *pm) {
  checkThread("mxGetLogicals");
  if (pm == nullptr || pm->classId != mxLOGICAL_CLASS) return nullptr;
  return static_cast<mxLogical *>(pm->re);
}

mxChar *mxGetChars(const mxArray *array_ptr) {
  checkThread("mxGetChars");
  if (array_ptr == nullptr || array_ptr->classId != mxCHAR_CLASS) return nullptr;
  return static_cast<mxChar *>(array_ptr->re);
}

int mxGetString(const mxArray *pm, char *str, mwSize strlen) {
  checkThread("mxGetString");
  if (strlen == 0) return 0;
  if (str == nullptr) return 1;
  // Terminating the buffer first leaves a valid empty string when the array turns out not to be
  // text.
  str[0] = '\0';
  if (pm == nullptr || pm->classId != mxCHAR_CLASS) return 1;
  // Characters are stored column by column, which is the order MATLAB copies them in.
  std::vector<std::string> chars = utf8Characters(static_cast<const char16_t *>(pm->re), numel(pm));
  size_t used = 0;
  for (const std::string &c : chars) {
    // One byte is kept for the terminator, and characters are copied whole or not at all. With
    // strlen 4, an 'a' and two characters of two bytes each, the first two fill three bytes; the
    // third does not fit, so it is dropped and the result is 1.
    if (used + c.size() > strlen - 1) {
      str[used] = '\0';
      return 1;
    }
    std::memcpy(str + used, c.data(), c.size());
    used += c.size();
  }
  str[used] = '\0';
  return 0;
}

char *mxArrayToString(const mxArray *array_ptr) {
  checkThread("mxArrayToString");
  if (array_ptr == nullptr || array_ptr->classId != mxCHAR_CLASS) return nullptr;
  std::string text = utf16ToUtf8(static_cast<const char16_t *>(array_ptr->re), numel(array_ptr));
  // The block comes from allocate, so it belongs to the running call and may be released earlier
  // with mxFree.
  auto *out = static_cast<char *>(allocate(text.size() + 1, false));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

mxArray *mxGetCell(const mxArray *pm, mwIndex index) {
  checkThread("mxGetCell");
  if (pm == nullptr || pm->classId != mxCELL_CLASS || index >= pm->elements.size()) return nullptr;
  // The element still belongs to the cell and must not be destroyed by the caller. A slot never
  // filled gives null, the same as an index out of range.
  return pm->elements[index];
}

void mxSetCell(mxArray *pm, mwIndex index, mxArray *value) {
  checkThread("mxSetCell");
  // A wrong class or index is ignored silently, and the value then stays with its present owner.
  if (pm == nullptr || pm->classId != mxCELL_CLASS || index >= pm->elements.size()) return;
  setElement(pm, index, value, "mxSetCell");
}

int mxGetNumberOfFields(const mxArray *pm) {
  checkThread("mxGetNumberOfFields");
  return isStruct(pm) ? static_cast<int>(pm->fields.size()) : 0;
}

const char *mxGetFieldNameByNumber(const mxArray *pm, int n) {
  checkThread("mxGetFieldNameByNumber");
  if (!isStruct(pm) || n < 0 || static_cast<size_t>(n) >= pm->fields.size()) return nullptr;
  // Points into the struct's own list of names, so adding or removing a field can make the pointer
  // invalid.
  return pm->fields[n].c_str();
}

int mxGetFieldNumber(const mxArray *pm, const char *fieldname) {
  checkThread("mxGetFieldNumber");
  return isStruct(pm) ? findField(pm, fieldname) : -1;
}

mxArray *mxGetFieldByNumber(const mxArray *pm, mwIndex index, int fieldnumber) {
  checkThread("mxGetFieldByNumber");
  if (!isStruct(pm) || fieldnumber < 0 || static_cast<size_t>(fieldnumber) >= pm->fields.size() ||
      index >= numel(pm))
    return nullptr;
  // With three fields, field 1 of element 2 is in slot 2 * 3 + 1 = 7.
  return pm->elements[index * pm->fields.size() + fieldnumber];
}

mxArray *mxGetField(const mxArray *pm, mwIndex index, const char *fieldname) {
  checkThread("mxGetField");
  if (!isStruct(pm)) return nullptr;
  // An unknown name arrives as field number -1, which mxGetFieldByNumber answers with null.
  return mxGetFieldByNumber(pm, index, findField(pm, fieldname));
}

void mxSetFieldByNumber(mxArray *pm, mwIndex index, int fieldnumber, mxArray *value) {
  checkThread("mxSetFieldByNumber");
  if (!isStruct(pm) || fieldnumber < 0 || static_cast<size_t>(fieldnumber) >= pm->fields.size() ||
      index >= numel(pm))
    return;
  setElement(pm, index * pm->fields.size() + fieldnumber, value, "mxSetFieldByNumber");
}

void mxSetField(mxArray *pm, mwIndex index, const char *fieldname, mxArray *value) {
  checkThread("mxSetField");
  if (!isStruct(pm)) return;
  int field = findField(pm, fieldname);
  // An unknown field is not created; the call does nothing. mxAddField has to be called first.
  if (field < 0 || index >= numel(pm)) return;
  setElement(pm, index * pm->fields.size() + field, value, "mxSetField");
}

int mxAddField(mxArray *pm, const char *fieldname) {
  checkThread("mxAddField");
  if (!isStruct(pm) || fieldname == nullptr || fieldname[0] == '\0' ||
      findField(pm, fieldname) >= 0)
    return -1;
  size_t oldCount = pm->fields.size(), n = numel(pm);
  // The new field goes last, so existing numbers stay valid, but each element's group of slots
  // grows by one and must be moved. For two elements with fields a and b, a0 b0 a1 b1 becomes a0
  // b0 null a1 b1 null.
  std::vector<mxArray *> elements(n * (oldCount + 1), nullptr);
  for (size_t i = 0; i < n; ++i)
    for (size_t f = 0; f < oldCount; ++f)
      elements[i * (oldCount + 1) + f] = pm->elements[i * oldCount + f];
  pm->elements.swap(elements);
  pm->fields.emplace_back(fieldname);
  return static_cast<int>(oldCount);
}

// Closes the gap in each element's group of slots, so the numbers of all later fields go down by
// one.
void mxRemoveField(mxArray *pm, int fieldnumber) {
  checkThread("mxRemoveField");
  if (!isStruct(pm) || fieldnumber < 0 || static_cast<size_t>(fieldnumber) >= pm->fields.size())
    return;
  size_t oldCount = pm->fields.size(), n = numel(pm);
  std::vector<mxArray *> elements;
  for (size_t i = 0; i < n; ++i) {
    for (size_t f = 0; f < oldCount; ++f) {
      mxArray *e = pm->elements[i * oldCount + f];
      if (static_cast<int>(f) != fieldnumber) {
        elements.push_back(e);
      } else if (e != nullptr) {  // not freed, as in MATLAB: back to the running call
        // Without clearing the parent, the removed value would still count as part of the struct
        // and could not be destroyed or stored elsewhere.
        e->parent = nullptr;
        adoptTemporary(e, currentFrame());
      }
    }
  }
  pm->elements.swap(elements);
  pm->fields.erase(pm->fields.begin() + fieldnumber);
}

// Works only for the exceptions' two texts. Unlike mxGetField it creates a new array on each call,
// which belongs to the running call and not to the object.
mxArray *mxGetProperty(const mxArray *pa, mwIndex index, const char *propname) {
  checkThread("mxGetProperty");
  if (pa == nullptr || pa->classId != mxOBJECT_CLASS || index != 0 || propname == nullptr)
    return nullptr;
  if (std::strcmp(propname, "message") == 0) return mxCreateString(pa->message.c_str());
  if (std::strcmp(propname, "identifier") == 0) return mxCreateString(pa->identifier.c_str());
  return nullptr;
}

bool mxIsFinite(double value) { return std::isfinite(value); }
bool mxIsInf(double value) { return std::isinf(value); }
bool mxIsNaN(double value) { return std::isnan(value); }
double mxGetInf(void) { return std::numeric_limits<double>::infinity(); }
double mxGetNaN(void) { return std::numeric_limits<double>::quiet_NaN(); }
double mxGetEps(void) { return std::numeric_limits<double>::epsilon(); }

void *mxMalloc(mwSize n) {
  checkThread("mxMalloc");
  return allocate(n, false);
}

void *mxCalloc(mwSize n, mwSize size) {
  checkThread("mxCalloc");
  // Tested before the multiplication, because n * size could overflow and wrap to a small number
  // that allocate would accept.
  if (size != 0 && n > kMaxAllocation / size) {
    if (currentFrame() != nullptr) raise(kOutOfMemoryMessage, kOutOfMemoryIdentifier);
    return nullptr;
  }
  return allocate(n * size, true);
}

void *mxRealloc(void *ptr, mwSize size) {
  checkThread("mxRealloc");
  if (ptr == nullptr) return allocate(size, false);
  auto &allocations = state().allocations;
  auto it = allocations.find(ptr);
  if (it == allocations.end())
    defect("mxRealloc: the memory was not allocated by mxMalloc/mxCalloc");
  if (size > kMaxAllocation) {
    if (currentFrame() != nullptr) raise(kOutOfMemoryMessage, kOutOfMemoryIdentifier);
    return nullptr;
  }
  // When this fails the old block stays valid, and the tables still describe it because they
  // change only afterwards. A size of 0 asks for one byte, so the block is shrunk and not freed.
  void *p = std::realloc(ptr, size == 0 ? 1 : size);
  if (p == nullptr) {
    if (currentFrame() != nullptr) raise(kOutOfMemoryMessage, kOutOfMemoryIdentifier);
    return nullptr;
  }
  // The block stays with the call that first allocated it, even if another call resizes it. Both
  // tables are keyed by address, so the old entry has to be replaced when the block moves.
  Frame *owner = it->second;
  allocations.erase(it);
  allocations[p] = owner;
  if (owner != nullptr) {
    owner->memory.erase(ptr);
    owner->memory.insert(p);
  }
  return p;
}

void mxFree(void *ptr) {
  checkThread("mxFree");
  if (ptr == nullptr) return;
  auto &allocations = state().allocations;
  auto it = allocations.find(ptr);
  if (it == allocations.end())
    defect(
        "mxFree: the memory was not allocated by mxMalloc/mxCalloc/mxArrayToString (freed twice?)");
  Frame *owner = it->second;
  // Works like the check in mxDestroyArray: the block is still in the table while the error ends
  // the call, so only the set recorded by errorEndsCall shows that the host will free it.
  if (owner != nullptr && owner->memoryFreedAfterError.count(ptr) != 0)
    defect("mxFree: the memory is freed by MATLAB after the error that is ending the call to " +
           owner->name +
           " (memory freed twice: a MEX function must not free it in code that the error runs, "
           "such as a destructor)");
  // The block leaves its owner's set as well as the table, or the end of the call would free it a
  // second time.
  if (owner != nullptr) owner->memory.erase(ptr);
  allocations.erase(it);
  std::free(ptr);
}

}  // extern "C"
