// The extension module tovrin._tovrin: the C interface of tovrin/tovrin.h as
// Python callables. Checks that give the user a readable message live in
// tovrin/__init__.py; the ones here keep the module itself from ever reading
// or writing outside a buffer, whoever calls it.
//
// Arrays come in through the buffer protocol, so the module is built without
// NumPy's headers and works with any NumPy the interpreter has.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "tovrin/tovrin.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

namespace {

// Owns a view from PyObject_GetBuffer.
class Buffer {
public:
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() {
        if (held_) PyBuffer_Release(&view_);
    }
    bool get(PyObject* object, int flags) {
        held_ = PyObject_GetBuffer(object, &view_, flags) == 0;
        return held_;
    }
    Py_buffer* operator->() { return &view_; }
    const Py_buffer& view() const { return view_; }

private:
    Py_buffer view_{};
    bool held_ = false;
};

// Whether a buffer holds unsigned bytes: format "B", possibly with a byte-order mark.
bool isUint8(const Py_buffer& view) {
    if (view.itemsize != 1 || view.format == nullptr) return false;
    const char* format = view.format;
    if (*format == '@' || *format == '=' || *format == '<' || *format == '>' || *format == '!') ++format;
    return std::strcmp(format, "B") == 0;
}

// Gets a writable C-contiguous uint8 buffer of exactly `rows` x `columns`
// (columns -1: one dimension of `rows`).
bool getOutput(Buffer& out, PyObject* object, Py_ssize_t rows, Py_ssize_t columns) {
    if (!out.get(object, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT | PyBUF_WRITABLE)) return false;
    const int ndim = columns < 0 ? 1 : 2;
    if (!isUint8(out.view()) || out->ndim != ndim || out->shape[0] != rows || (ndim == 2 && out->shape[1] != columns)) {
        PyErr_SetString(PyExc_ValueError, "the output must be a C-contiguous uint8 array of the input's shape");
        return false;
    }
    return true;
}

// Fills `count` packed (blue, green, red) triples at `bgr` from pixels `step`
// bytes apart from `first`, whose blue, green and red bytes lie at the given
// offsets from each pixel.
void gather(unsigned char* bgr, const unsigned char* first, Py_ssize_t step, std::size_t count, Py_ssize_t blue,
            Py_ssize_t green, Py_ssize_t red) {
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* pixel = first + static_cast<Py_ssize_t>(i) * step;
        bgr[3 * i] = pixel[blue];
        bgr[3 * i + 1] = pixel[green];
        bgr[3 * i + 2] = pixel[red];
    }
}

// The gray levels of an (H, W, 3) view with any strides into H x W packed
// bytes. Packed pixels go to the library as they are, in one call when the
// rows follow each other; anything else is gathered a block at a time.
void grayOfView(const Py_buffer& in, unsigned char* out, bool rgb) {
    const Py_ssize_t height = in.shape[0];
    const auto width = static_cast<std::size_t>(in.shape[1]);
    const Py_ssize_t rowStep = in.strides[0];
    const Py_ssize_t pixelStep = in.strides[1];
    const Py_ssize_t channelStep = in.strides[2];
    const auto* base = static_cast<const unsigned char*>(in.buf);
    if (height == 0 || width == 0) return;

    // Packed triples, forwards (channel step 1) or backwards (step -1: the
    // bytes run in the other order from two bytes earlier).
    if (pixelStep == 3 && (channelStep == 1 || channelStep == -1)) {
        const bool memoryIsRgb = (channelStep == 1) == rgb;
        const Py_ssize_t start = channelStep == 1 ? 0 : -2;
        auto convert = memoryIsRgb ? tovrin_gray_from_rgb : tovrin_gray_from_bgr;
        if (rowStep == static_cast<Py_ssize_t>(3 * width)) {
            convert(base + start, static_cast<std::size_t>(height) * width, out);
        } else {
            for (Py_ssize_t row = 0; row < height; ++row) {
                convert(base + row * rowStep + start, width, out + static_cast<std::size_t>(row) * width);
            }
        }
        return;
    }

    const Py_ssize_t blue = (rgb ? 2 : 0) * channelStep;
    const Py_ssize_t green = channelStep;
    const Py_ssize_t red = (rgb ? 0 : 2) * channelStep;
    constexpr std::size_t block = 2048;
    std::array<unsigned char, 3 * block> packed;
    for (Py_ssize_t row = 0; row < height; ++row) {
        const unsigned char* rowStart = base + row * rowStep;
        unsigned char* grayRow = out + static_cast<std::size_t>(row) * width;
        for (std::size_t done = 0; done < width; done += block) {
            const std::size_t n = std::min(block, width - done);
            gather(packed.data(), rowStart + static_cast<Py_ssize_t>(done) * pixelStep, pixelStep, n, blue, green,
                   red);
            tovrin_gray_from_bgr(packed.data(), n, grayRow + done);
        }
    }
}

PyObject* grayInto(PyObject*, PyObject* args) {
    PyObject* pixels = nullptr;
    PyObject* output = nullptr;
    int rgb = 0;
    if (!PyArg_ParseTuple(args, "OOp:gray_into", &pixels, &output, &rgb)) return nullptr;
    Buffer in;
    if (!in.get(pixels, PyBUF_RECORDS_RO)) return nullptr;
    if (!isUint8(in.view()) || in->ndim != 3 || in->shape[2] != 3) {
        PyErr_SetString(PyExc_ValueError, "expected a uint8 array of shape (H, W, 3)");
        return nullptr;
    }
    Buffer out;
    if (!getOutput(out, output, in->shape[0], in->shape[1])) return nullptr;
    Py_BEGIN_ALLOW_THREADS
    grayOfView(in.view(), static_cast<unsigned char*>(out->buf), rgb != 0);
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

// Palette entries of 3 or 4 bytes, any strides, repacked a block at a time
// into the library's (blue, green, red, reserved) entries.
PyObject* grayTableInto(PyObject*, PyObject* args) {
    PyObject* entries = nullptr;
    PyObject* output = nullptr;
    int rgb = 0;
    if (!PyArg_ParseTuple(args, "OOp:gray_table_into", &entries, &output, &rgb)) return nullptr;
    Buffer in;
    if (!in.get(entries, PyBUF_RECORDS_RO)) return nullptr;
    if (!isUint8(in.view()) || in->ndim != 2 || (in->shape[1] != 3 && in->shape[1] != 4)) {
        PyErr_SetString(PyExc_ValueError, "expected a uint8 array of shape (N, 3) or (N, 4)");
        return nullptr;
    }
    const Py_ssize_t count = in->shape[0];
    Buffer out;
    if (!getOutput(out, output, count, -1)) return nullptr;
    const auto* base = static_cast<const unsigned char*>(in->buf);
    const Py_ssize_t entryStep = in->strides[0];
    const Py_ssize_t channelStep = in->strides[1];
    auto* table = static_cast<unsigned char*>(out->buf);
    Py_BEGIN_ALLOW_THREADS
    constexpr Py_ssize_t block = 1024;
    std::array<unsigned char, 4 * block> packed{};
    const Py_ssize_t blue = (rgb ? 2 : 0) * channelStep;
    const Py_ssize_t red = (rgb ? 0 : 2) * channelStep;
    for (Py_ssize_t done = 0; done < count; done += block) {
        const Py_ssize_t n = std::min(block, count - done);
        for (Py_ssize_t i = 0; i < n; ++i) {
            const unsigned char* entry = base + (done + i) * entryStep;
            packed[4 * i] = entry[blue];
            packed[4 * i + 1] = entry[channelStep];
            packed[4 * i + 2] = entry[red];
        }
        tovrin_gray_table(packed.data(), static_cast<std::size_t>(n), table + done);
    }
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

PyObject* convertFile(PyObject*, PyObject* args) {
    PyObject* source = nullptr;
    PyObject* destination = nullptr;
    unsigned int flags = 0;
    if (!PyArg_ParseTuple(args, "O&O&I:convert_file", PyUnicode_FSConverter, &source, PyUnicode_FSConverter,
                          &destination, &flags)) {
        return nullptr;  // the converter has released what it made
    }
    tovrin_status status;
    Py_BEGIN_ALLOW_THREADS
    status = tovrin_convert_file(PyBytes_AS_STRING(source), PyBytes_AS_STRING(destination), flags);
    Py_END_ALLOW_THREADS
    Py_DECREF(source);
    Py_DECREF(destination);
    return PyLong_FromLong(status);
}

// Returns (status, bytes or None).
PyObject* convertMemory(PyObject*, PyObject* args) {
    Py_buffer data;
    unsigned int flags = 0;
    if (!PyArg_ParseTuple(args, "y*I:convert_memory", &data, &flags)) return nullptr;
    unsigned char* result = nullptr;
    std::size_t size = 0;
    tovrin_status status;
    Py_BEGIN_ALLOW_THREADS
    status = tovrin_convert_memory(static_cast<const unsigned char*>(data.buf), static_cast<std::size_t>(data.len),
                                   flags, &result, &size);
    Py_END_ALLOW_THREADS
    PyBuffer_Release(&data);
    if (status != TOVRIN_OK) return Py_BuildValue("(iO)", static_cast<int>(status), Py_None);
    PyObject* bytes = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(result), static_cast<Py_ssize_t>(size));
    tovrin_free(result);
    if (bytes == nullptr) return nullptr;
    return Py_BuildValue("(iN)", static_cast<int>(status), bytes);
}

// Returns (phrase, any_bmp_reads): why tovrin_convert_memory(data, flags)
// refuses the source ("" when it converts it), and whether TOVRIN_ANY_BMP
// would convert it.
PyObject* refusalReason(PyObject*, PyObject* args) {
    Py_buffer data;
    unsigned int flags = 0;
    if (!PyArg_ParseTuple(args, "y*I:refusal_reason", &data, &flags)) return nullptr;
    std::array<char, 256> phrase{};
    int reads = 0;
    Py_BEGIN_ALLOW_THREADS
    reads = tovrin_refusal_reason(static_cast<const unsigned char*>(data.buf), static_cast<std::size_t>(data.len), flags,
                                  phrase.data(), phrase.size());
    Py_END_ALLOW_THREADS
    PyBuffer_Release(&data);
    return Py_BuildValue("(sN)", phrase.data(), PyBool_FromLong(reads));
}

// The same for a file, read whole: (phrase, any_bmp_reads).
PyObject* refusalReasonFile(PyObject*, PyObject* args) {
    PyObject* source = nullptr;
    unsigned int flags = 0;
    if (!PyArg_ParseTuple(args, "O&I:refusal_reason_file", PyUnicode_FSConverter, &source, &flags)) return nullptr;
    std::array<char, 256> phrase{};
    int reads = 0;
    Py_BEGIN_ALLOW_THREADS
    reads = tovrin_refusal_reason_file(PyBytes_AS_STRING(source), flags, phrase.data(), phrase.size());
    Py_END_ALLOW_THREADS
    Py_DECREF(source);
    return Py_BuildValue("(sN)", phrase.data(), PyBool_FromLong(reads));
}

PyObject* statusMessage(PyObject*, PyObject* args) {
    int status = 0;
    if (!PyArg_ParseTuple(args, "i:status_message", &status)) return nullptr;
    return PyUnicode_FromString(tovrin_status_message(static_cast<tovrin_status>(status)));
}

PyObject* version(PyObject*, PyObject*) { return PyUnicode_FromString(tovrin_version()); }

PyMethodDef methods[] = {
    {"gray_into", grayInto, METH_VARARGS,
     "gray_into(pixels, out, rgb): gray levels of a uint8 (H, W, 3) buffer into a C-contiguous (H, W) one."},
    {"gray_table_into", grayTableInto, METH_VARARGS,
     "gray_table_into(entries, out, rgb): the palette rule on uint8 (N, 3) or (N, 4) entries into (N,)."},
    {"convert_file", convertFile, METH_VARARGS, "convert_file(source, destination, flags) -> status"},
    {"convert_memory", convertMemory, METH_VARARGS, "convert_memory(data, flags) -> (status, bytes or None)"},
    {"refusal_reason", refusalReason, METH_VARARGS,
     "refusal_reason(data, flags) -> (why the conversion refuses it or '', whether any_bmp converts it)"},
    {"refusal_reason_file", refusalReasonFile, METH_VARARGS,
     "refusal_reason_file(path, flags) -> (why the conversion refuses it or '', whether any_bmp converts it)"},
    {"status_message", statusMessage, METH_VARARGS, "status_message(status) -> the tool's message line"},
    {"version", version, METH_NOARGS, "version() -> the library's version"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef moduleDef = {
    PyModuleDef_HEAD_INIT, "tovrin._tovrin", "The C library behind the tovrin package.", 0, methods,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__tovrin(void) {
    PyObject* module = PyModule_Create(&moduleDef);
    if (module == nullptr) return nullptr;
    const std::array<std::pair<const char*, long>, 9> constants{{
        {"OK", TOVRIN_OK},
        {"CANNOT_OPEN", TOVRIN_CANNOT_OPEN},
        {"BAD_FORMAT", TOVRIN_BAD_FORMAT},
        {"NO_MEMORY", TOVRIN_NO_MEMORY},
        {"CANNOT_CREATE", TOVRIN_CANNOT_CREATE},
        {"CANNOT_WRITE", TOVRIN_CANNOT_WRITE},
        {"EXPAND_PALETTE", static_cast<long>(TOVRIN_EXPAND_PALETTE)},
        {"VIEWABLE", static_cast<long>(TOVRIN_VIEWABLE)},
        {"ANY_BMP", static_cast<long>(TOVRIN_ANY_BMP)},
    }};
    for (const auto& [name, value] : constants) {
        if (PyModule_AddIntConstant(module, name, value) != 0) {
            Py_DECREF(module);
            return nullptr;
        }
    }
    return module;
}
