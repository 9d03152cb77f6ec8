// The JPEG back end over libjpeg. libjpeg reports fatal errors by jumping
// out of its error handler: every libjpeg call runs in the two plain
// functions below, which hold no C++ object between setjmp and the jump; the
// C++ work between libjpeg calls happens in callbacks that return before
// libjpeg runs again and never throw.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <turbojpeg.h>

#include "platform/imagingkit/KitInternal.h"
#include "platform/imagingkit/KitJpegMarkers.h"
#include "platform/limits/CheckedSize.h"

namespace kit {

namespace {

// Goes with __LINE__ into Raise and Warn so that a report names its place. Failures inside libjpeg
// put the formatted libjpeg message there instead.
constexpr const char* kModule = "KitJpeg";
// Progressive files may carry any number of scans, each a pass over the whole
// image; real encoders use about ten.
constexpr int kMaxScans = 500;
// Every block of every component costs at least one bit of Huffman-coded data
// in the first scan that covers it; arithmetic coding can go below that, so it
// gets more room.
constexpr uint64_t kBlocksPerByteHuffman = 8;
// 512 blocks a byte is 64 blocks to a bit, against one block to a bit for Huffman data. Decodable
// picks between the two by the frame's coding.
constexpr uint64_t kBlocksPerByteArithmetic = 512;

// ---- The plain decode ----------------------------------------------------------

struct DecodeJob {
    // Borrowed from the load request. libjpeg reads straight from it, so the bytes must outlive
    // RunDecode.
    const unsigned char* data;
    unsigned long size;
    // libjpeg scales by 1/scaleDenom while decoding, so width and height below are the scaled
    // size, not the one in the file's header.
    int scaleDenom;
    // After the header.
    int width, height, components, adobe;
    // Holds the colour space before any switch to blue-first order, so the callbacks see JCS_RGB
    // for both orders.
    J_COLOR_SPACE outSpace;
    // Called between libjpeg calls; nonzero stops the decode.
    void* ctx;
    // Runs once, after the output size is known and before jpeg_start_decompress. It must set
    // rowBuffer; a null buffer stops the decode just as a nonzero return does.
    int (*start)(void* ctx, DecodeJob* job);
    // Runs after each decoded row and may point rowBuffer elsewhere for the next one, because
    // RunDecode reads the pointer again on each pass.
    int (*row)(void* ctx, DecodeJob* job, int y);
    unsigned char* rowBuffer;  // set by `start`
    int blueFirst;             // set by `start`: RGB rows blue first
    // Outcome.
    int failed;
    // Set when a callback ended the decode, as opposed to `failed`, which libjpeg's own errors
    // set. Load reads the two differently: a stop has usually raised its own error already.
    int stopped;
    int failCode;
    char message[JMSG_LENGTH_MAX];
    int warnings;
    // A flag, not a count, so Load can subtract one end-of-data warning from `warnings` and see
    // whether others remain.
    int warnEof;
    // Set before the forced jump, so that the landing code in RunDecode can record outcome 2
    // instead of 1.
    int tooManyScans;
};

// `pub` must stay the first member: libjpeg hands back only a jpeg_error_mgr pointer, and the
// handlers cast it to the whole struct to reach the jump buffer and the job.
struct DecodeError {
    jpeg_error_mgr pub;
    jmp_buf jump;
    DecodeJob* job;
};

// Same layout rule as DecodeError: `pub` comes first, because the monitor casts cinfo->progress
// back to this type.
struct DecodeProgress {
    jpeg_progress_mgr pub;
    DecodeJob* job;
};

// libjpeg requires that error_exit does not return. The code and text are copied into the job
// before the jump, since the error struct is a local of RunDecode and is gone once that returns.
extern "C" void DecodeErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<DecodeError*>(cinfo->err);
    err->job->failCode = err->pub.msg_code;
    (*cinfo->err->format_message)(cinfo, err->job->message);
    longjmp(err->jump, 1);
}

// libjpeg passes level -1 for damage it can work around and 0 or more for traces. Warnings are
// only counted here; the decode goes on and Load reports them at the end.
extern "C" void DecodeEmitMessage(j_common_ptr cinfo, int level) {
    auto* err = reinterpret_cast<DecodeError*>(cinfo->err);
    if (level >= 0) return;  // trace messages
    err->pub.num_warnings++;
    err->job->warnings++;
    // The memory source gives this warning when the data runs out, then feeds libjpeg a made-up
    // end marker, so a truncated file still yields an image.
    if (err->pub.msg_code == JWRN_JPEG_EOF) err->job->warnEof = 1;
}

// Replaces the default that prints to stderr. The decode, encode and transform error managers
// share it.
extern "C" void DecodeOutputMessage(j_common_ptr) {}

// libjpeg calls this while it works through the data, including the long pass over a multi-scan
// file inside jpeg_start_decompress, where no row callback runs. That makes it the one place here
// that can stop such a file early.
extern "C" void DecodeProgressMonitor(j_common_ptr cinfo) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    auto* progress = reinterpret_cast<DecodeProgress*>(cinfo->progress);
    // Scans count from 1, so scan 500 is still accepted and scan 501 ends the decode.
    if (d->is_decompressor && d->input_scan_number > kMaxScans) {
        progress->job->tooManyScans = 1;
        cinfo->err->msg_code = JERR_NOT_COMPILED;  // any code; the job notes why
        (*cinfo->err->error_exit)(cinfo);
    }
}

// Drives one decode from header to last row. Results come back through the job alone: `failed` is
// 1 for a libjpeg error and 2 for too many scans, `stopped` is set when a callback ended it, and
// both stay 0 on success. Each way out destroys the decompressor.
void RunDecode(DecodeJob* job) {
    jpeg_decompress_struct cinfo;
    DecodeError err;
    DecodeProgress progress;
    // Zeroed before setjmp because jpeg_create_decompress can fail too; the landing code then
    // destroys a struct whose memory manager is null, which libjpeg accepts.
    std::memset(&cinfo, 0, sizeof cinfo);
    std::memset(&progress, 0, sizeof progress);
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = DecodeErrorExit;
    err.pub.emit_message = DecodeEmitMessage;
    err.pub.output_message = DecodeOutputMessage;
    err.job = job;
    // Must be armed before the first libjpeg call that can fail. A jump from any later call lands
    // here with a nonzero value.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        job->failed = job->tooManyScans ? 2 : 1;
        return;
    }
    jpeg_create_decompress(&cinfo);
    progress.pub.progress_monitor = DecodeProgressMonitor;
    progress.job = job;
    // Has to follow jpeg_create_decompress, which clears the struct except for a few fields such
    // as err; a pointer set earlier would be lost.
    cinfo.progress = &progress.pub;
    jpeg_mem_src(&cinfo, job->data, job->size);
    // TRUE makes a stream that holds tables but no image an error, so the code below can count on
    // a frame.
    jpeg_read_header(&cinfo, TRUE);
    job->adobe = cinfo.saw_Adobe_marker;
    // libjpeg turns YCCK into CMYK but has no conversion from either to RGB, so four-component
    // files stay CMYK and the sink receives them so.
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) cinfo.out_color_space = JCS_CMYK;
    else if (cinfo.jpeg_color_space == JCS_GRAYSCALE) cinfo.out_color_space = JCS_GRAYSCALE;
    else cinfo.out_color_space = JCS_RGB;
    cinfo.scale_num = 1;
    cinfo.scale_denom = static_cast<unsigned>(job->scaleDenom);
    // Fills in the output size and component count without starting the decode, so `start` can
    // size its buffers. It needs the colour space and scale set above.
    jpeg_calc_output_dimensions(&cinfo);
    job->width = static_cast<int>(cinfo.output_width);
    job->height = static_cast<int>(cinfo.output_height);
    job->components = cinfo.output_components;
    job->outSpace = cinfo.out_color_space;
    if (job->start(job->ctx, job) != 0 || !job->rowBuffer) {
        job->stopped = 1;
        jpeg_destroy_decompress(&cinfo);
        return;
    }
    // Done after `start`, which makes the choice, and before jpeg_start_decompress, which fixes
    // the converter. Both orders take three bytes a pixel, so the sizes already given to `start`
    // still hold.
    if (job->blueFirst && cinfo.out_color_space == JCS_RGB) cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {job->rowBuffer};
        // Taken before the read, because jpeg_read_scanlines advances output_scanline; afterwards
        // it would name the next row.
        const int y = static_cast<int>(cinfo.output_scanline);
        // Leaving the loop early does not pass for success: jpeg_finish_decompress raises an error
        // when rows are still missing, and that lands in the setjmp branch.
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
        if (job->row(job->ctx, job, y) != 0) {
            job->stopped = 1;
            jpeg_destroy_decompress(&cinfo);
            return;
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

// ---- The plain encode ----------------------------------------------------------------

struct EncodeMarker {
    int marker;
    const unsigned char* data;
    unsigned size;
};

// Carries settings in and the result out. Save zeroes it with memset, so it must hold plain data
// only; the zeroed `out` also tells jpeg_mem_dest to allocate the buffer itself.
struct EncodeJob {
    int width, height, components;
    J_COLOR_SPACE inSpace;
    int quality, progressive, optimize, hSample, vSample, jfif;
    int densityUnit, xDensity, yDensity;
    const EncodeMarker* markers;
    int markerCount;
    void* ctx;
    // Returns row y in the layout of `inSpace`. The pointer need only last until the next call,
    // since each row is passed to libjpeg before another is asked for.
    const unsigned char* (*row)(void* ctx, int y);
    unsigned char* out;
    unsigned long outSize;
    int failed;
    char message[JMSG_LENGTH_MAX];
};

struct EncodeError {
    jpeg_error_mgr pub;
    jmp_buf jump;
    EncodeJob* job;
};

extern "C" void EncodeErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<EncodeError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->job->message);
    longjmp(err->jump, 1);
}

// Writes one JPEG into memory that libjpeg allocates. The calls follow libjpeg's order: defaults
// first, then the settings that override them, then start, markers and rows.
void RunEncode(EncodeJob* job) {
    jpeg_compress_struct cinfo;
    EncodeError err;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = EncodeErrorExit;
    err.pub.output_message = DecodeOutputMessage;
    err.job = job;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        job->failed = 1;
        return;  // `out`, when libjpeg made it, is freed by the caller
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &job->out, &job->outSize);
    cinfo.image_width = static_cast<JDIMENSION>(job->width);
    cinfo.image_height = static_cast<JDIMENSION>(job->height);
    cinfo.input_components = job->components;
    cinfo.in_color_space = job->inSpace;
    // Picks the stored colour space from in_color_space and fills in the component table, so it
    // must follow the input fields and come before the sampling, header and density settings,
    // which it would reset.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, job->quality, TRUE);
    // Only the first component, luma after the usual RGB conversion, gets the chosen factors; with
    // the others at 1x1, factors of 2x2 halve the chroma both ways. Grey and CMYK keep libjpeg's
    // defaults.
    if (job->components == 3) {
        cinfo.comp_info[0].h_samp_factor = job->hSample;
        cinfo.comp_info[0].v_samp_factor = job->vSample;
        cinfo.comp_info[1].h_samp_factor = cinfo.comp_info[1].v_samp_factor = 1;
        cinfo.comp_info[2].h_samp_factor = cinfo.comp_info[2].v_samp_factor = 1;
    }
    if (job->progressive) jpeg_simple_progression(&cinfo);
    cinfo.optimize_coding = job->optimize ? TRUE : FALSE;
    cinfo.write_JFIF_header = job->jfif ? TRUE : FALSE;
    cinfo.density_unit = static_cast<UINT8>(job->densityUnit);
    cinfo.X_density = static_cast<UINT16>(job->xDensity);
    cinfo.Y_density = static_cast<UINT16>(job->yDensity);
    jpeg_start_compress(&cinfo, TRUE);
    // Markers are accepted only between jpeg_start_compress and the first row; libjpeg raises an
    // error for one written later.
    for (int i = 0; i < job->markerCount; ++i)
        jpeg_write_marker(&cinfo, job->markers[i].marker, job->markers[i].data, job->markers[i].size);
    while (cinfo.next_scanline < cinfo.image_height) {
        // JSAMPROW is not const, but libjpeg only reads its input rows, so casting away const does
        // not expose the image to writes.
        JSAMPROW rows[1] = {const_cast<JSAMPROW>(job->row(job->ctx, static_cast<int>(cinfo.next_scanline)))};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
}

// ---- The lossless transform of any sampling ----------------------------------------------

// TurboJPEG names only the common samplings and refuses the rest (4:1:0,
// components of mixed factors). Those are turned here on the DCT blocks, as
// jpegtran does: blocks moved, coefficients transposed and their odd rows or
// columns negated, edge blocks that cannot move trimmed; transposing turns
// each component's sampling factors and the quantisation tables too.
enum { kXNone, kXRot90, kXRot180, kXRot270, kXHFlip, kXVFlip, kXTranspose, kXTransverse };

// Input and result of one block transform. `op` takes the kX values above, whose order matches the
// transform numbers 0 to 7 that JpegBackend::Transform accepts.
struct TransformJob {
    const unsigned char* data;
    unsigned long size;
    int op;
    unsigned char* out;  // malloc'ed by libjpeg; freed by the caller
    unsigned long outSize;
    int failed;
    char message[JMSG_LENGTH_MAX];
};

struct TransformError {
    jpeg_error_mgr pub;
    jmp_buf jump;
    TransformJob* job;
};

extern "C" void TransformErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<TransformError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->job->message);
    longjmp(err->jump, 1);
}

// Warnings are dropped, so damage libjpeg can work around does not stop the transform; only a
// fatal error sets `failed`.
extern "C" void TransformEmitMessage(j_common_ptr, int) {}

// For positive values: DivRoundUp(100, 16) is 7, and RoundUp(13, 2) is 14.
long DivRoundUp(long a, long b) { return (a + b - 1) / b; }
long RoundUp(long a, long b) { return DivRoundUp(a, b) * b; }

// Reads the coefficients of the whole image, fills new block arrays in the turned order and writes
// them out without decoding to pixels, so nothing is quantised again. Both libjpeg objects live
// until the end, because the destination blocks and the saved markers sit in the source's memory
// pool.
void RunTransform(TransformJob* job) {
    jpeg_decompress_struct src;
    jpeg_compress_struct dst;
    TransformError err;
    std::memset(&src, 0, sizeof src);
    std::memset(&dst, 0, sizeof dst);
    src.err = jpeg_std_error(&err.pub);
    // One error manager serves both objects, so an error in either jumps to the same place and
    // both are destroyed there.
    dst.err = &err.pub;
    err.pub.error_exit = TransformErrorExit;
    err.pub.emit_message = TransformEmitMessage;
    err.pub.output_message = DecodeOutputMessage;
    err.job = job;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&dst);
        jpeg_destroy_decompress(&src);
        job->failed = 1;
        return;
    }
    jpeg_create_decompress(&src);
    jpeg_create_compress(&dst);
    jpeg_mem_src(&src, job->data, job->size);
    // Markers must be asked for before jpeg_read_header, which otherwise skips them. The limit of
    // 0xFFFF exceeds the largest segment payload, 65533 bytes, so none is cut.
    jpeg_save_markers(&src, JPEG_COM, 0xFFFF);
    for (int m = 0; m < 16; ++m) jpeg_save_markers(&src, JPEG_APP0 + m, 0xFFFF);
    jpeg_read_header(&src, TRUE);
    const int op = job->op;
    // These four swap the axes. Each operation is expressed as an optional transpose plus mirrors
    // along the source axes.
    const bool transposes = op == kXRot90 || op == kXRot270 || op == kXTranspose || op == kXTransverse;
    // Which source axes are mirrored, and so trimmed to whole MCUs.
    const bool mirrorX = op == kXHFlip || op == kXRot180 || op == kXRot270 || op == kXTransverse;
    // A quarter turn mirrors one source axis only. Turning by 90 degrees takes the destination's
    // left column from the source's bottom row, so it is the vertical axis that is mirrored.
    const bool mirrorY = op == kXVFlip || op == kXRot180 || op == kXRot90 || op == kXTransverse;
    int maxH = 1, maxV = 1;
    for (int c = 0; c < src.num_components; ++c) {
        maxH = std::max(maxH, src.comp_info[c].h_samp_factor);
        maxV = std::max(maxV, src.comp_info[c].v_samp_factor);
    }
    JDIMENSION srcW = src.image_width, srcH = src.image_height;
    // A partial MCU can only sit at the right or bottom edge, so mirroring would put it where the
    // format has no room for it. With 2x2 luma sampling the MCU is 16 pixels: a width of 100
    // becomes 96. A width under one MCU is kept, as trimming would leave nothing.
    if (mirrorX && srcW >= JDIMENSION(8 * maxH)) srcW -= srcW % (8 * maxH);
    if (mirrorY && srcH >= JDIMENSION(8 * maxV)) srcH -= srcH % (8 * maxV);
    const JDIMENSION dstW = transposes ? srcH : srcW, dstH = transposes ? srcW : srcH;
    // Each destination component's sampling and block array.
    jvirt_barray_ptr dstArrays[MAX_COMPONENTS];
    JDIMENSION dstBlocksW[MAX_COMPONENTS], dstBlocksH[MAX_COMPONENTS];
    const int dstMaxH = transposes ? maxV : maxH, dstMaxV = transposes ? maxH : maxV;
    for (int c = 0; c < src.num_components; ++c) {
        const int h = transposes ? src.comp_info[c].v_samp_factor : src.comp_info[c].h_samp_factor;
        const int v = transposes ? src.comp_info[c].h_samp_factor : src.comp_info[c].v_samp_factor;
        // Blocks that hold image data, without padding. Take a 100x75 image with 2x2 luma turned
        // by 90 degrees: the height is trimmed to 64, the result is 64x100, luma has 8x13 blocks
        // and each 1x1 chroma component 4x7.
        dstBlocksW[c] = static_cast<JDIMENSION>(DivRoundUp(long(dstW) * h, long(dstMaxH) * 8));
        dstBlocksH[c] = static_cast<JDIMENSION>(DivRoundUp(long(dstH) * v, long(dstMaxV) * 8));
        // Requested before jpeg_read_coefficients, because that call realises the pending virtual
        // arrays and a later request would have no storage. The sizes are rounded up to whole
        // MCUs, so 13 luma rows become 14, and TRUE zeroes the padding blocks.
        dstArrays[c] = (*src.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&src), JPOOL_IMAGE, TRUE,
                                                       static_cast<JDIMENSION>(RoundUp(dstBlocksW[c], h)),
                                                       static_cast<JDIMENSION>(RoundUp(dstBlocksH[c], v)),
                                                       static_cast<JDIMENSION>(v));
    }
    jvirt_barray_ptr* srcArrays = jpeg_read_coefficients(&src);
    // Copies size, sampling and quantisation tables from the source. The turned size and the swaps
    // below must come after it, or it would overwrite them.
    jpeg_copy_critical_parameters(&src, &dst);
    dst.image_width = dstW;
    dst.image_height = dstH;
    if (transposes) {
        for (int c = 0; c < dst.num_components; ++c)
            std::swap(dst.comp_info[c].h_samp_factor, dst.comp_info[c].v_samp_factor);
        // Goes by table slot, not by component: components often share a table, and transposing it
        // twice would undo the turn. Empty slots are null.
        for (int t = 0; t < NUM_QUANT_TBLS; ++t) {
            JQUANT_TBL* q = dst.quant_tbl_ptrs[t];
            if (!q) continue;
            // Only the entries above the diagonal are visited, so each pair is swapped once.
            for (int v = 0; v < DCTSIZE; ++v)
                for (int u = v + 1; u < DCTSIZE; ++u) std::swap(q->quantval[v * DCTSIZE + u], q->quantval[u * DCTSIZE + v]);
        }
    }
    for (int c = 0; c < src.num_components; ++c) {
        const jpeg_component_info& sc = src.comp_info[c];
        // The source's blocks within the trimmed image, along the mirrored axes.
        const JDIMENSION srcBlocksW = static_cast<JDIMENSION>(DivRoundUp(long(srcW) * sc.h_samp_factor, long(maxH) * 8));
        const JDIMENSION srcBlocksH = static_cast<JDIMENSION>(DivRoundUp(long(srcH) * sc.v_samp_factor, long(maxV) * 8));
        for (JDIMENSION by = 0; by < dstBlocksH[c]; ++by) {
            JBLOCKROW row = (*src.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&src), dstArrays[c], by, 1, TRUE)[0];
            for (JDIMENSION bx = 0; bx < dstBlocksW[c]; ++bx) {
                // The source block of this destination block, in source columns and rows.
                JDIMENSION sx = transposes ? by : bx, sy = transposes ? bx : by;
                // In the 100x75 example, luma has 8 source rows after trimming, so for a 90 degree
                // turn destination block (0, 0) has sy = 8 - 1 - 0 = 7: the bottom left block
                // moves to the top left.
                if (mirrorX) sx = srcBlocksW - 1 - sx;
                if (mirrorY) sy = srcBlocksH - 1 - sy;
                const JCOEF* in = (*src.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&src), srcArrays[c], sy, 1,
                                                                 FALSE)[0][sx];
                JCOEF* out = row[bx];
                for (int v = 0; v < DCTSIZE; ++v)
                    for (int u = 0; u < DCTSIZE; ++u) {
                        // (u, v) of the source coefficient: its column u goes to the mirrored axis.
                        const int su = transposes ? v : u, sv = transposes ? u : v;
                        JCOEF k = in[sv * DCTSIZE + su];
                        // Mirroring a block reverses the sign of the cosine terms of odd frequency
                        // along that axis. With both axes mirrored two reversals cancel: for a
                        // half turn, coefficient (1, 0) is negated and (1, 1) keeps its sign.
                        if ((mirrorX && (su & 1)) != (mirrorY && (sv & 1))) k = static_cast<JCOEF>(-k);
                        out[v * DCTSIZE + u] = k;
                    }
            }
        }
    }
    jpeg_mem_dest(&dst, &job->out, &job->outSize);
    // Writes the start of the file and takes the block arrays; the blocks themselves are encoded
    // in jpeg_finish_compress, so the arrays must stay alive until then. The markers below have to
    // fall between the two calls.
    jpeg_write_coefficients(&dst, dstArrays);
    // The source's markers but those the compressor writes itself.
    for (jpeg_saved_marker_ptr m = src.marker_list; m; m = m->next) {
        // The length is tested first so that memcmp stays inside short segments. An APP0 segment
        // with another signature is kept.
        if (dst.write_JFIF_header && m->marker == JPEG_APP0 && m->data_length >= 5 &&
            std::memcmp(m->data, "JFIF", 5) == 0)
            continue;
        if (dst.write_Adobe_marker && m->marker == JPEG_APP0 + 14 && m->data_length >= 5 &&
            std::memcmp(m->data, "Adobe", 5) == 0)
            continue;
        jpeg_write_marker(&dst, m->marker, m->data, m->data_length);
    }
    // The destination is finished first: jpeg_finish_decompress releases the source's image pool,
    // which holds the blocks still being encoded here.
    jpeg_finish_compress(&dst);
    jpeg_destroy_compress(&dst);
    jpeg_finish_decompress(&src);
    jpeg_destroy_decompress(&src);
}

// ---- The back end --------------------------------------------------------------------

// State of one load, reached from the decode callbacks.
struct LoadContext {
    explicit LoadContext(RowSink* s) : sink(s) {}
    RowSink* sink;
    Image description;
    std::vector<uint8_t> row;
    bool invert = false;  // Adobe CMYK is stored inverted
    bool sinkRefused = false;
};

// Checks the size, announces the image to the sink and picks the first row buffer. It is noexcept
// and catches everything, since an exception must not unwind through RunDecode and libjpeg; errors
// are raised here and only a nonzero return goes back.
int OnStart(void* ctx, DecodeJob* job) noexcept {
    auto* c = static_cast<LoadContext*>(ctx);
    try {
        const int space = job->outSpace == JCS_CMYK ? kColorCmyk : job->outSpace == JCS_GRAYSCALE ? kColorGrey : kColorRgb;
        Image& d = c->description;
        int error = 0;
        // A one-row image carries the description; the sink makes the real one.
        if (!d.Create(job->width, 1, space, 8, 0, &error)) {
            Raise(error, kModule, __LINE__);
            return 1;
        }
        // Load has already checked the header's size; this checks the size libjpeg will really
        // deliver, after scaling. It uses the job's height, because the description is still one
        // row high.
        if (!IsImageSizeAllowed(job->width, job->height, static_cast<uint32_t>(d.BitsPerPixel()))) {
            Raise(kErrImageTooLarge, kModule, __LINE__);
            return 1;
        }
        d.height = job->height;
        // Without an Adobe marker the CMYK values are taken as stored.
        c->invert = space == kColorCmyk && job->adobe;
        // Allocated even when the sink offers its own memory: it is the fallback buffer, and its
        // size serves OnRow as the byte count of a row.
        c->row.assign(static_cast<size_t>(job->width) * job->components, 0);
        if (!c->sink->Begin(d)) {
            c->sinkRefused = true;
            return 1;
        }
        // Straight into the image where the sink has one, blue first where it takes that.
        uint8_t* bgr = space == kColorRgb ? c->sink->BlueFirstTarget(0) : nullptr;
        if (bgr) {
            job->blueFirst = 1;
            job->rowBuffer = bgr;
            return 0;
        }
        uint8_t* target = c->sink->Target(0);
        job->rowBuffer = target ? target : c->row.data();
        return 0;
    } catch (const std::bad_alloc&) {
        Raise(kErrOutOfMemory, kModule, __LINE__);
    } catch (...) {
        Raise(kErrCorruptData, kModule, __LINE__);
    }
    return 1;
}

// Hands row y to the sink and chooses the buffer for the next one. Inversion happens in place
// first, so the sink gets final values even when the row already lies in its own memory.
int OnRow(void* ctx, DecodeJob* job, int y) noexcept {
    auto* c = static_cast<LoadContext*>(ctx);
    try {
        const size_t bytes = c->row.size();
        if (c->invert)
            for (size_t i = 0; i < bytes; ++i) job->rowBuffer[i] = static_cast<uint8_t>(255 - job->rowBuffer[i]);
        if (!c->sink->Row(y, job->rowBuffer, bytes)) {
            c->sinkRefused = true;
            return 1;
        }
        // Stays with the order chosen in OnStart, as libjpeg's converter is fixed by now. After
        // the last row this asks for row `height`, one past the end, so a sink has to accept that
        // index.
        uint8_t* next = job->blueFirst ? c->sink->BlueFirstTarget(y + 1) : c->sink->Target(y + 1);
        job->rowBuffer = next ? next : c->row.data();
        if (!Progress(y + 1, static_cast<unsigned>(job->height))) {
            Raise(kErrUserAbort, kModule, __LINE__);
            return 1;
        }
        return 0;
    } catch (...) {
        Raise(kErrCorruptData, kModule, __LINE__);
    }
    return 1;
}

// What SaveRow needs between calls. `row` holds one line of 8-bit colour channels and is
// overwritten whenever a row has to be converted.
struct SaveContext {
    const Image* image;
    std::vector<uint8_t> row;
    bool invert;
    bool blueFirst = false;  // the encoder was set up for blue-first rows
};

// Returns row y as 8-bit colour samples, either the image's own memory or the scratch row. The
// scratch content lasts only until the next call, which suits RunEncode's one row at a time.
const unsigned char* SaveRow(void* ctx, int y) {
    auto* c = static_cast<SaveContext*>(ctx);
    const Image& im = *c->image;
    // Blue-first rows go to the encoder as they are stored (it takes that order);
    // should the image have been turned meanwhile, its rows are turned back here.
    if (c->blueFirst) {
        if (im.IsBlueFirst()) return im.StoredRow(y);
        const uint8_t* rgb = im.Row(y);
        for (int x = 0; x < im.width; ++x)
            c->row[3 * x] = rgb[3 * x + 2], c->row[3 * x + 1] = rgb[3 * x + 1], c->row[3 * x + 2] = rgb[3 * x];
        return c->row.data();
    }
    const uint8_t* src = im.Row(y);
    const int channels = im.Channels(), colour = im.ColorChannels();
    // Rows already in the encoder's layout go as they are.
    if (im.depth == 8 && channels == colour) {
        if (!c->invert) return src;
        const size_t n = size_t(im.width) * colour;
        for (size_t i = 0; i < n; ++i) c->row[i] = static_cast<uint8_t>(255 - src[i]);
        return c->row.data();
    }
    // Colour channels only, 8 bits each.
    for (int x = 0; x < im.width; ++x)
        for (int ch = 0; ch < colour; ++ch) {
            uint8_t v;
            if (im.depth == 16) {
                uint16_t s;
                // Copied with memcpy because the row pointer need not be aligned for 16-bit
                // access. The shift keeps the high byte: 0xABCD becomes 0xAB.
                std::memcpy(&s, src + 2 * (size_t(x) * channels + ch), 2);
                v = static_cast<uint8_t>(s >> 8);
            } else {
                // Source pixels step by all channels, the output by colour channels only, which
                // drops alpha. In an RGBA row, green of pixel 2 is read at 2 * 4 + 1 = 9 and
                // written at 2 * 3 + 1 = 7.
                v = src[size_t(x) * channels + ch];
            }
            c->row[size_t(x) * colour + ch] = c->invert ? static_cast<uint8_t>(255 - v) : v;
        }
    return c->row.data();
}

// Ties the plain functions to the Backend interface. The methods work from a WalkJpeg pass over
// the segments for format, size and metadata, and start libjpeg or TurboJPEG only once that walk
// passes Decodable. It has no fields, so calls share no state through the object.
class JpegBackend : public Backend {
public:
    const char* Name() const override { return "jpeg"; }
    bool Serves(int format) const override { return format == kFormatJpeg || format == kFormatJpegExif; }
    bool CanRead(int format) const override { return Serves(format); }
    bool CanWrite(int format) const override { return Serves(format); }

    // Looks for the start marker and the first byte of the next one. The walk's `ok` is not
    // consulted, so a damaged file is still recognised as JPEG and fails later with a proper
    // error.
    int Detect(const uint8_t* data, size_t size) const override {
        if (size < 3 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF) return 0;
        return WalkJpeg(data, size).exif ? kFormatJpegExif : kFormatJpeg;
    }

    // Works from the segment walk alone, without libjpeg. One component is reported as grey, four
    // as CMYK and any other count as RGB; Decodable uses the same mapping.
    bool Info(const uint8_t* data, size_t size, FileInfo* info) override {
        const JpegWalk walk = WalkJpeg(data, size);
        if (!walk.ok) return Raise(kErrCorruptData, kModule, __LINE__), false;
        info->format = walk.exif ? kFormatJpegExif : kFormatJpeg;
        info->compression = 6;
        info->width = walk.frame.width;
        info->height = walk.frame.height;
        info->colorSpace = walk.frame.components == 1 ? kColorGrey : walk.frame.components == 4 ? kColorCmyk : kColorRgb;
        info->bitsPerPixel = walk.frame.components == 1 ? 8 : walk.frame.components == 4 ? 32 : 24;
        info->pages = 1;
        // Reading a file's information runs its metadata walk too.
        const std::vector<MetaItem> items = JpegItems(walk);
        for (const MetaItem& item : items) ReportItem(info->format, item, nullptr);
        for (const JpegTag& tag : JpegTags(walk, items))
            ReportTag(tag.id, tag.tiffType, tag.data.data(), static_cast<unsigned>(tag.data.size()));
        return true;
    }

    // Swaps the metadata segments of a finished file without touching its coded image data.
    // Transform ends here as well, so a turned file takes its metadata from the same PullItems
    // path.
    bool UpdateMetadata(const uint8_t* data, size_t size, int format, std::vector<uint8_t>& out) override {
        const JpegWalk walk = WalkJpeg(data, size);
        if (!walk.ok) return Raise(kErrCorruptData, kModule, __LINE__), false;
        const std::vector<MetaItem> items = PullItems(format);
        try {
            std::vector<JpegOutSegment> segments;
            if (!SegmentsFromItems(items, segments, &walk) || !KeepOtherImageResources(walk, segments))
                return Raise(kErrBadArgument, kModule, __LINE__), false;
            out = ReplaceMetadataSegments(data, walk, segments, size);
        } catch (const std::bad_alloc&) {
            return Raise(kErrOutOfMemory, kModule, __LINE__), false;
        }
        return true;
    }

    // Before libjpeg allocates anything: a whole header, the library's image
    // limits, and no more blocks than the file can carry.
    static bool Decodable(const JpegWalk& walk, size_t size) {
        if (!walk.ok || walk.frame.width < 1 || walk.frame.height < 1)
            return Raise(kErrCorruptData, kModule, __LINE__), false;
        const uint32_t bpp = walk.frame.components == 1 ? 8 : walk.frame.components == 4 ? 32 : 24;
        if (!IsImageSizeAllowed(walk.frame.width, walk.frame.height, bpp))
            return Raise(kErrImageTooLarge, kModule, __LINE__), false;
        // A Huffman file of 1,000 bytes can carry 8,000 blocks at most; a header that claims 8,001
        // is refused. This stops a tiny file from making libjpeg allocate for a huge image. A
        // product that overflows is refused too.
        const uint64_t perByte = walk.frame.arithmetic ? kBlocksPerByteArithmetic : kBlocksPerByteHuffman;
        uint64_t carried = 0;
        if (!CheckedMul(size, perByte, &carried) || walk.frame.blocks > carried)
            return Raise(kErrCorruptData, kModule, __LINE__), false;
        return true;
    }

    // Tries TurboJPEG first, falls back to RunTransform, then passes the turned file through
    // UpdateMetadata. The format is settled from the original file, before anything is moved.
    bool Transform(const uint8_t* data, size_t size, unsigned long transform, std::vector<uint8_t>& out) override {
        // TurboJPEG numbers its operations in another order, so this table translates.
        // RunTransform needs no table, but the entries must stay in step with the kX enum for both
        // paths to turn the same way.
        static const int ops[8] = {TJXOP_NONE, TJXOP_ROT90, TJXOP_ROT180, TJXOP_ROT270,
                                   TJXOP_HFLIP, TJXOP_VFLIP, TJXOP_TRANSPOSE, TJXOP_TRANSVERSE};
        if (transform > 7) return Raise(kErrBadArgument, kModule, __LINE__), false;
        const JpegWalk walk = WalkJpeg(data, size);
        if (!Decodable(walk, size)) return false;
        const int format = walk.exif ? kFormatJpegExif : kFormatJpeg;
        for (const MetaItem& item : JpegItems(walk)) ReportItem(format, item, nullptr);
        tjhandle handle = tjInitTransform();
        if (!handle) return Raise(kErrOutOfMemory, kModule, __LINE__), false;
        tjtransform xform;
        std::memset(&xform, 0, sizeof xform);
        xform.op = ops[transform];
        // Cuts off partial MCUs that cannot be mirrored, matching what RunTransform does by hand.
        xform.options = TJXOPT_TRIM;
        unsigned char* result = nullptr;
        unsigned long resultSize = 0;
        const int failed = tjTransform(handle, data, static_cast<unsigned long>(size), 1, &result, &resultSize, &xform, 0);
        tjDestroy(handle);
        std::vector<uint8_t> moved;
        // Any failure leads to the second attempt, not just an unnamed sampling. A file that is
        // really broken then fails in RunTransform too, and its message is the one reported.
        if (failed) {
            tjFree(result);
            result = nullptr;
            // A sampling TurboJPEG does not name: turned block by block.
            TransformJob job;
            std::memset(&job, 0, sizeof job);
            job.data = data;
            job.size = static_cast<unsigned long>(size);
            job.op = static_cast<int>(transform);
            RunTransform(&job);
            if (job.failed) {
                std::free(job.out);
                return Raise(kErrCorruptData, job.message, __LINE__), false;
            }
            try {
                moved.assign(job.out, job.out + job.outSize);
            } catch (const std::bad_alloc&) {
                std::free(job.out);
                return Raise(kErrOutOfMemory, kModule, __LINE__), false;
            }
            std::free(job.out);
        } else {
            try {
                moved.assign(result, result + resultSize);
            } catch (const std::bad_alloc&) {
                tjFree(result);
                return Raise(kErrOutOfMemory, kModule, __LINE__), false;
            }
            tjFree(result);
        }
        return UpdateMetadata(moved.data(), moved.size(), format, out);
    }

    // Reports metadata, tags and profile from the walk, then decodes into the sink through OnStart
    // and OnRow. Decodable has to pass first, before anything is reported or allocated.
    bool Load(const LoadRequest& request, RowSink& sink) override {
        if (request.page != 1) return Raise(kErrNoSuchPage, kModule, __LINE__), false;
        const JpegWalk walk = WalkJpeg(request.data, request.size);
        if (!Decodable(walk, request.size)) return false;

        const int format = walk.exif ? kFormatJpegExif : kFormatJpeg;
        LoadContext ctx(&sink);
        ctx.description.items = JpegItems(walk);
        for (const MetaItem& item : ctx.description.items) ReportItem(format, item, nullptr);
        for (const JpegTag& tag : JpegTags(walk, ctx.description.items))
            ReportTag(tag.id, tag.tiffType, tag.data.data(), static_cast<unsigned>(tag.data.size()));
        bool iccPresent = false;
        // A profile that cannot be put together costs a warning, not the load.
        if (!JpegIccProfile(walk, ctx.description.icc, &iccPresent)) Warn(kWarnIccDropped, kModule, __LINE__);
        ReportIcc(ctx.description.icc);
        // JFIF units 1 and 2 mean dots per inch and per centimetre. Unit 0 gives only a pixel
        // aspect ratio, so the description then keeps its default resolution.
        if (walk.jfif && walk.jfifUnit >= 1 && walk.jfifUnit <= 2 && walk.jfifX > 0 && walk.jfifY > 0) {
            ctx.description.xResNum = walk.jfifX;
            ctx.description.yResNum = walk.jfifY;
            ctx.description.resUnit = walk.jfifUnit == 1 ? kResInch : kResCentimetre;
        }

        DecodeJob job;
        std::memset(&job, 0, sizeof job);
        job.data = request.data;
        job.size = static_cast<unsigned long>(request.size);
        job.scaleDenom = request.scaleDenom;
        job.ctx = &ctx;
        job.start = OnStart;
        job.row = OnRow;
        RunDecode(&job);
        if (job.failed) {
            Raise(kErrCorruptData, job.failed == 2 ? "KitJpeg: too many scans" : job.message, job.failCode);
            return false;
        }
        if (job.stopped) {
            // A callback that raised an error has said why it stopped. If none was raised, for
            // instance when the sink simply refused, the stop is reported as an abort.
            if (ErrorsRaised() == 0) Raise(kErrUserAbort, kModule, __LINE__);
            return false;
        }
        if (job.warnEof) Warn(kWarnDataEndsEarly, "libjpeg", JWRN_JPEG_EOF);
        // With three warnings, one of them the end-of-data one, 3 > 1 reports corruption as well.
        // A lone end-of-data warning gives 1 > 1 and adds nothing.
        if (job.warnings > job.warnEof) Warn(kWarnDataCorrupt, "libjpeg", job.warnings);
        return true;
    }

    // Gathers metadata, profile and settings into an EncodeJob and runs the encoder. All checks
    // that refuse an image come before libjpeg starts.
    bool Save(const Image& image, int formatCode, std::vector<uint8_t>& out) override {
        const int format = FormatOf(formatCode);
        // JPEG has no palette, so an indexed image is accepted only when this test holds, and its
        // indices are then written as grey samples.
        const bool greyIndices = IsGreyRampIndexed(image);
        if ((image.colorSpace == kColorIndexed && !greyIndices) || image.depth == 1)
            return Raise(kErrSaveUnsupported, kModule, __LINE__), false;
        const std::vector<MetaItem> items = PullItems(format);
        std::vector<JpegOutSegment> segments;
        if (!SegmentsFromItems(items, segments)) return Raise(kErrBadArgument, kModule, __LINE__), false;
        std::vector<uint8_t> icc = PullIcc();
        if (icc.empty()) icc = image.icc;
        // A profile is split over at most 255 numbered segments. Each holds 65519 bytes: 65533 of
        // payload less 14 for the signature and the two counters.
        if (icc.size() > 255 * size_t(65519)) return Raise(kErrBadIccChunks, kModule, __LINE__), false;
        IccSegments(icc, segments);
        // The entries point into the payloads of `segments`, so that vector must not change from
        // here until RunEncode has returned.
        std::vector<EncodeMarker> markers;
        for (const JpegOutSegment& s : segments)
            markers.push_back({s.marker, s.payload.data(), static_cast<unsigned>(s.payload.size())});

        // CMYK is written inverted. libjpeg adds an Adobe marker to CMYK files, and OnStart
        // inverts again when it sees one, so the values survive a round trip.
        SaveContext ctx{&image, std::vector<uint8_t>(size_t(image.width) * image.ColorChannels()),
                        image.colorSpace == kColorCmyk};
        EncodeJob job;
        std::memset(&job, 0, sizeof job);
        job.width = image.width;
        job.height = image.height;
        job.components = image.ColorChannels();
        job.inSpace = image.colorSpace == kColorCmyk                      ? JCS_CMYK
                      : image.colorSpace == kColorGrey || greyIndices ? JCS_GRAYSCALE
                      : image.IsBlueFirst()                           ? JCS_EXT_BGR
                                                                      : JCS_RGB;
        ctx.blueFirst = job.inSpace == JCS_EXT_BGR;
        // Settings live on the plain JPEG id; the Exif id has its own JFIF switch.
        const int quality = ControlInt(kFormatJpeg, "QUALITY", 75);
        // Brought into libjpeg's range of 1 to 100: 0 becomes 1 and 150 becomes 100.
        job.quality = quality < 1 ? 1 : quality > 100 ? 100 : quality;
        job.progressive = ControlInt(kFormatJpeg, "SAVE_TYPE", 0) == 2 || SubTypeOf(formatCode) == 0x11;
        job.optimize = ControlInt(kFormatJpeg, "ENTROPY_OPTIMIZE", 0) != 0;
        switch (ControlInt(kFormatJpeg, "DECIMATION_TYPE", 3)) {
            case 0: job.hSample = 1, job.vSample = 1; break;  // 4:4:4
            case 1: job.hSample = 2, job.vSample = 1; break;  // 4:2:2
            case 2: job.hSample = 1, job.vSample = 2; break;  // 4:4:0
            case 4: job.hSample = 4, job.vSample = 1; break;  // 4:1:1
            default: job.hSample = 2, job.vSample = 2; break; // 4:2:0
        }
        job.jfif = format == kFormatJpegExif ? ControlInt(kFormatJpegExif, "SAVE_JFIF_SEGMENT", 0) != 0 : 1;
        // The denominators are tested because they divide below. The division drops fractions, so
        // 72009/1000 is stored as 72, and the cap of 65535 fits the 16-bit density fields.
        if (image.resUnit != kResNone && image.xResDen > 0 && image.yResDen > 0) {
            job.densityUnit = image.resUnit == kResInch ? 1 : 2;
            job.xDensity = std::min(65535, image.xResNum / image.xResDen);
            job.yDensity = std::min(65535, image.yResNum / image.yResDen);
        } else {
            job.densityUnit = 0, job.xDensity = 1, job.yDensity = 1;
        }
        // A resolution below one dot per unit, such as 1/2, divides to 0, which JFIF does not
        // allow. Both axes then fall back to a plain 1:1 ratio with no unit.
        if (job.xDensity < 1 || job.yDensity < 1) job.densityUnit = 0, job.xDensity = job.yDensity = 1;
        job.markers = markers.data();
        job.markerCount = static_cast<int>(markers.size());
        job.ctx = &ctx;
        job.row = SaveRow;
        RunEncode(&job);
        if (job.failed) {
            std::free(job.out);
            return Raise(kErrFileWrite, job.message, __LINE__), false;
        }
        try {
            // Copied because libjpeg's buffer comes from malloc and a vector cannot take it over;
            // it is freed on both ways out.
            out.assign(job.out, job.out + job.outSize);
        } catch (const std::bad_alloc&) {
            std::free(job.out);
            return Raise(kErrOutOfMemory, kModule, __LINE__), false;
        }
        std::free(job.out);
        return true;
    }
};

}  // namespace

// The class sits in the unnamed namespace, so this function is how code outside obtains the back
// end.
std::unique_ptr<Backend> MakeJpegBackend() { return std::make_unique<JpegBackend>(); }

}  // namespace kit
