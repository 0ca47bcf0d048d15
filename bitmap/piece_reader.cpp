#include "bitmap/piece_reader.h"

#include <algorithm>
#include <cstring>

namespace tovrin {

namespace {

// Converts rows piece by piece as they are read. When the results are
// smaller than the rows, each piece is read in just past the results so
// far rather than at its own place in file order: the buffer is then
// touched only about as far as the results reach, and the same few pieces'
// worth of it is used over and over while it is still in cache. Result bytes
// that are not converted (row padding) must still come out as they lay in
// file order; they are kept aside at the far end of the buffer, where
// nothing else goes in that case, and put in place at the end.
class PieceReader {
public:
    PieceReader(ByteSource& source, std::int32_t offset, PixelBuffer& pixels, const RowConversion& conversion)
        : source_(source), offset_(offset), pixels_(pixels), conversion_(conversion),
          rowBytes_(static_cast<std::size_t>(conversion.rowStride)),
          resultRowBytes_(static_cast<std::size_t>(conversion.resultStride)),
          padding_(resultRowBytes_ - static_cast<std::size_t>(conversion.resultBytes)),
          rows_(pixels.size() / rowBytes_) {
        const std::size_t kept = rows_ * padding_;
        // The furthest any piece reaches: past every result, a row's room,
        // a partial row and a whole piece.
        const std::size_t reach =
            rows_ * resultRowBytes_ + 2 * rowBytes_ + fileBlockSize + arrivalPiece;
        slide_ = resultRowBytes_ < rowBytes_ && reach + kept <= pixels.size();
        keptAt_ = pixels.size() - kept;
    }

    void readAll() {
        while (consumed_ < pixels_.size()) {
            moveTo(nextPlace());
            const std::size_t count = nextPieceSize();
            std::uint8_t* piece = pixels_.data() + at_ + pending_;
            source_.read(piece, count);
            if (slide_) {
                keepPadding(piece, consumed_, count);
            }
            consumed_ += count;
            pending_ += count;
            convertWholeRows();
        }
        if (slide_) {
            restorePadding();
        }
    }

private:
    // A row's room past the results lets the next row's results end before
    // its own bytes begin; a little more puts the bytes still to be read at
    // the same place within a page as they are within a file block, since
    // the buffer itself starts that way. No row goes past its place in file
    // order, so whatever is still to come fits behind it.
    std::size_t nextPlace() const {
        const std::size_t inFileOrder = rowsDone_ * rowBytes_;
        if (!slide_) {
            return inFileOrder;
        }
        const std::size_t pastResults = rowsDone_ * resultRowBytes_ + rowBytes_;
        const std::size_t block = fileBlockSize;
        const std::size_t inStep = (consumed_ - pending_ - pastResults % block + block) % block;
        return std::min(pastResults + inStep, inFileOrder);
    }

    void moveTo(std::size_t place) {
        if (place != at_) {
            std::memmove(pixels_.data() + place, pixels_.data() + at_, pending_);
            at_ = place;
        }
    }

    // Pieces end on a block boundary of the file, so that the stream hands
    // each read straight to the system instead of through its own buffer.
    std::size_t nextPieceSize() const {
        const std::int64_t position = offset_ + static_cast<std::int64_t>(consumed_);
        constexpr auto block = static_cast<std::int64_t>(fileBlockSize);
        const std::int64_t end = (position + static_cast<std::int64_t>(arrivalPiece)) / block * block;
        return std::min(pixels_.size() - consumed_, static_cast<std::size_t>(end - position));
    }

    void convertWholeRows() {
        const std::size_t rows = pending_ / rowBytes_;
        if (rows == 0) {
            return;
        }
        conversion_.convert(pixels_.data() + at_, pixels_.data() + rowsDone_ * resultRowBytes_,
                            static_cast<std::int32_t>(rows));
        rowsDone_ += rows;
        at_ += rows * rowBytes_;
        pending_ -= rows * rowBytes_;
    }

    // `piece` holds the `count` bytes from `from` on in file order; keeps
    // those that belong at a result row's padding.
    void keepPadding(const std::uint8_t* piece, std::size_t from, std::size_t count) {
        if (padding_ == 0) {
            return;
        }
        const std::size_t to = std::min(from + count, rows_ * resultRowBytes_);
        for (std::size_t row = from / resultRowBytes_; row * resultRowBytes_ < to; ++row) {
            const std::size_t paddingStart = row * resultRowBytes_ + resultRowBytes_ - padding_;
            for (std::size_t k = 0; k < padding_; ++k) {
                const std::size_t at = paddingStart + k;
                if (at >= from && at < to) {
                    pixels_.data()[keptAt_ + row * padding_ + k] = piece[at - from];
                }
            }
        }
    }

    void restorePadding() {
        if (padding_ == 0) {
            return;
        }
        for (std::size_t row = 0; row < rows_; ++row) {
            std::memcpy(pixels_.data() + row * resultRowBytes_ + resultRowBytes_ - padding_,
                        pixels_.data() + keptAt_ + row * padding_, padding_);
        }
    }

    ByteSource& source_;
    std::int32_t offset_;
    PixelBuffer& pixels_;
    const RowConversion& conversion_;
    std::size_t rowBytes_;
    std::size_t resultRowBytes_;
    std::size_t padding_;   // result bytes per row left unconverted
    std::size_t rows_;
    bool slide_ = false;
    std::size_t keptAt_ = 0;
    std::size_t consumed_ = 0;  // bytes read from the source so far
    std::size_t rowsDone_ = 0;
    std::size_t at_ = 0;        // where the next row's bytes begin
    std::size_t pending_ = 0;   // how many of them have arrived
};

}  // namespace

void readRowsInPieces(ByteSource& source, std::int32_t offset, PixelBuffer& pixels, const RowConversion& conversion) {
    PieceReader(source, offset, pixels, conversion).readAll();
}

}  // namespace tovrin
