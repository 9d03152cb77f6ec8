// Freeing, deep-copying and transferring whole trees. A test walker of its
// own (with its own lists of links and variable fields) turns a tree into
// one canonical byte string, so "equal" means every byte of every record and
// of every value block, and "shares nothing" means no block in common.
#include <algorithm>
#include <set>
#include <string>

#include "metadata/tests/ExifTestSupport.h"
#include "platform/memory/QmmTestHooks.h"

namespace {

using namespace exif_test;

// The getters return this for a value the tree does not hold. CopyPrimary does not pass it on even
// when an allocation fails.
constexpr QuorErrorCode k102 = eErrOutOfMemory;

// ---- building trees the way the parser does: every byte set ----

class CTreeBuilder {
public:
    // The same seed and the same calls give the same tree, so a failure can be repeated.
    explicit CTreeBuilder(uint32_t seed, bool thumbnail = false) : m_rng(seed), m_bThumbnail(thumbnail) {}

    // A chain of `length` main records, each with Exif, GPS and thumbnail-resolution records.
    QmmHandle Main(int length) {
        QmmHandle head;
        // Built from the tail to the head, so each new record can take the chain so far as its
        // next link. The count runs down because the record at i == 0 becomes the head, the one
        // whose sub chain gets children.
        for (int i = length - 1; i >= 0; --i) {
            QmmHandle record = Record<SExifMain>([&](SExifMain& m) {
                // Detach hands the reference over to the raw link in the record and leaves the
                // handle empty. From then on the tree owns the block, and FreePrimary has to
                // release it.
                m.hNext = head.Detach();
                m.hExifSub = Sub(2, i == 0).Detach();
                m.hGPS = GPS(2).Detach();
                m.hThumbRes = Record<SExifThumbRes>([](SExifThumbRes&) {}).Detach();
                for (auto* f : {&m.Description, &m.Make, &m.Model, &m.Software, &m.Artist, &m.Copyright, &m.WinXpAuthor,
                                &m.WinXpComments, &m.WinXpKeywords, &m.WinXpSubject, &m.WinXpTitle})
                    Fill(*f, 1);
                Fill(m.StripOffsets, 4);
                Fill(m.StripByteCounts, 4);
                Fill(m.TransferFunction, 2);
                if (m_bThumbnail) {
                    Fill(m.JpegThumbnailImage, 1);
                    // The stored size must agree with the image's length, which Fill has just
                    // chosen at random.
                    m.JpegThumbnailSize = {1, {m.JpegThumbnailImage.nCount}};
                } else {
                    // The record starts out as random bytes. Without clearing, the field would
                    // claim to be present and carry a stray block pointer.
                    std::memset(&m.JpegThumbnailImage, 0, sizeof m.JpegThumbnailImage);
                    std::memset(&m.JpegThumbnailSize, 0, sizeof m.JpegThumbnailSize);
                }
            });
            head = record;
        }
        return head;
    }

    // With withChildren set, the first record of the chain alone gets an interoperability chain
    // and a maker note.
    QmmHandle Sub(int length, bool withChildren) {
        QmmHandle head;
        for (int i = length - 1; i >= 0; --i) {
            // The lambda empties head during the call, before the assignment stores the new record
            // in it, so the assignment has no old block to release.
            head = Record<SExifSub>([&](SExifSub& s) {
                s.hNext = head.Detach();
                s.hInterOp = withChildren && i == 0 ? InterOp(2).Detach() : nullptr;
                s.hMakerNote = withChildren && i == 0 ? MakerNote(3).Detach() : nullptr;
                for (auto* f : {&s.MakerNote, &s.UserComments, &s.SubSecTime, &s.SubSecTimeOriginal,
                                &s.SubSecTimeDigitized, &s.SpectralSensitivity, &s.OECF, &s.SpatialFrequencyResponse,
                                &s.CFAPattern, &s.DeviceSettingDescription})
                    Fill(*f, 1);
                Fill(s.ISOSpeedRatings, 2);
                Fill(s.SubjectArea, 2);
            });
        }
        return head;
    }

    // The position of a record does not matter here, so the loop simply counts up and puts each
    // new record in front.
    QmmHandle GPS(int length) {
        QmmHandle head;
        for (int i = 0; i < length; ++i) {
            head = Record<SExifGPS>([&](SExifGPS& g) {
                g.hNext = head.Detach();
                for (auto* f : {&g.GPSSatellites, &g.GPSMapDatum, &g.GPSProcessingMethod, &g.GPSAreaInformation})
                    Fill(*f, 1);
            });
        }
        return head;
    }

    QmmHandle InterOp(int length) {
        QmmHandle head;
        for (int i = 0; i < length; ++i) {
            head = Record<SExifInterOp>([&](SExifInterOp& io) {
                io.hNext = head.Detach();
                Fill(io.IORelatedImageFileFormat, 1);
            });
        }
        return head;
    }

    // A maker note whose entry list holds `entries` entries; the last has no data block.
    // Fill bytes stay zero, as in every record a builder allocates zero-filled.
    QmmHandle MakerNote(int entries) {
        return Record<SExifMakerNote>([&](SExifMakerNote& n) {
            // Clears the random bytes Record supplied, so what is not set below is zero.
            std::memset(&n, 0, sizeof n);
            n.MakerNoteKind = {1, {uint32_t(m_rng())}};
            Fill(n.MakerNotePrefix, 1);
            Fill(n.MakerNoteData, 1);
            std::vector<uint8_t> list(entries * sizeof(SExifMakerNoteEntry), 0);
            auto* entry = reinterpret_cast<SExifMakerNoteEntry*>(list.data());
            for (int i = 0; i < entries; ++i) {
                entry[i].nReserved = m_rng();
                for (char& c : entry[i].szName) c = char(m_rng());
                entry[i].nTag = m_rng();
                entry[i].nType = m_rng();
                entry[i].nCount = m_rng();
                // Between 1 and 24, so a data block is never empty. The size must be set before
                // the next line, which allocates that many bytes, as the walker expects the two to
                // be equal.
                entry[i].nSize = 1 + m_rng() % 24;
                entry[i].hData = i + 1 < entries ? BlockWith(RandomBytes(m_rng, entry[i].nSize)).Detach() : nullptr;
            }
            // The entries are copied as plain bytes, detached block pointers included. The vector
            // releases nothing when it goes, so the block becomes the one owner of those
            // references.
            n.hItems = BlockWith(list).Detach();
            // The counter has 16 bits, so entries must not exceed 65535.
            n.nItems = static_cast<uint16_t>(entries);
        });
    }

private:
    // The record is filled with random bytes first, then fill corrects it. It must set each link
    // and each variable field, since whatever it leaves random would later be followed as a
    // pointer. Scalars may stay random, which lets a comparison notice one that was not copied.
    template <class R, class F>
    QmmHandle Record(F fill) {
        std::vector<uint8_t> bytes = RandomBytes(m_rng, sizeof(R));
        R record;
        std::memcpy(&record, bytes.data(), sizeof record);
        fill(record);
        std::memcpy(bytes.data(), &record, sizeof record);
        return BlockWith(bytes);
    }

    void Fill(SExifVarField& f, uint32_t elementSize) {
        // One to 20 elements, never none, so tests may touch the first byte of a value block.
        // nCount counts elements, not bytes: 20 elements of size 4 need an 80-byte block.
        const uint32_t n = 1 + m_rng() % 20;
        std::memset(&f, 0, sizeof f);
        f.bPresent = 1;
        f.hData = BlockWith(RandomBytes(m_rng, size_t(n) * elementSize)).Detach();
        f.nCount = n;
    }

    std::mt19937 m_rng;
    bool m_bThumbnail;
};

// ---- the walker ----

class CTreeWalker {
public:
    // asCopied: the main records' JPEG thumbnail as a copy has it (absent).
    explicit CTreeWalker(const QmmHandle& tree, bool asCopied = false) : m_bAsCopied(asCopied) { Main(tree); }

    // The text holds raw bytes with nulls among them, so it must be compared as a std::string and
    // not as a C string.
    const std::string& Text() const { return m_text; }
    // Addresses in the order of the visit, without ownership. They identify blocks only while the
    // tree is alive.
    const std::vector<IBinAccessor*>& Blocks() const { return m_blocks; }

private:
    // The lock count is read before BlockBytes takes a lock of its own, so a count above zero
    // comes from the code under test.
    void Visit(IBinAccessor* block) {
        m_blocks.push_back(block);
        EXPECT_EQ(block->GetLockCount(), 0u) << "a block was left locked";
    }

    void Var(SExifVarField& f, uint32_t elementSize) {
        // A field of the copy is either absent without a block or present with one.
        if (f.bPresent) EXPECT_NE(f.hData, nullptr) << "present without a block";
        else EXPECT_EQ(f.hData, nullptr) << "absent with a block";
        if (f.hData) {
            Visit(f.hData);
            std::vector<uint8_t> bytes = BlockBytes(f.hData);
            // The block may be larger than the elements need, but not smaller. All its bytes go
            // into the text, beyond the count too.
            EXPECT_GE(bytes.size(), size_t(f.nCount) * elementSize);
            m_text.append("[data ");
            m_text.append(bytes.begin(), bytes.end());
            m_text.append("]");
        }
        // Addresses differ between a tree and its copy, so the pointer is blanked before Emit
        // writes the record. The present mark and the count stay and are compared.
        f.hData = nullptr;
    }

    // Copies the record out of its block, so blanking pointers afterwards does not touch the tree.
    // A null link returns false and so ends the loop over a chain. A block that is too short fails
    // the test and ends the loop as well.
    template <class R>
    bool Load(IBinAccessor* block, R& record) {
        if (!block) return false;
        Visit(block);
        std::vector<uint8_t> bytes = BlockBytes(block);
        EXPECT_EQ(bytes.size(), sizeof(R));
        if (bytes.size() < sizeof(R)) return false;
        std::memcpy(&record, bytes.data(), sizeof record);
        return true;
    }

    // Takes the record with its links and data pointers already null, and writes it whole, fill
    // bytes included.
    template <class R>
    void Emit(const char* tag, const R& masked) {
        m_text.append(tag);
        m_text.append(reinterpret_cast<const char*>(&masked), sizeof masked);
    }

    void Main(IBinAccessor* block) {
        SExifMain m;
        // Chains are walked in a loop and not by recursion, so their length costs no stack. Each
        // round overwrites m, so the links are saved first.
        while (Load(block, m)) {
            IBinAccessor* next = m.hNext;
            IBinAccessor* sub = m.hExifSub;
            IBinAccessor* gps = m.hGPS;
            IBinAccessor* thumb = m.hThumbRes;
            m.hNext = m.hExifSub = m.hGPS = m.hThumbRes = nullptr;
            // Must come before Var runs over the fields: the thumbnail's block is then neither
            // written to the text nor listed among the blocks.
            if (m_bAsCopied) {
                m.JpegThumbnailImage = {};
                m.JpegThumbnailSize = {};
            }
            for (auto* f : {&m.Description, &m.Make, &m.Model, &m.Software, &m.Artist, &m.Copyright, &m.WinXpAuthor,
                            &m.WinXpComments, &m.WinXpKeywords, &m.WinXpSubject, &m.WinXpTitle, &m.JpegThumbnailImage})
                Var(*f, 1);
            Var(m.StripOffsets, 4);
            Var(m.StripByteCounts, 4);
            Var(m.TransferFunction, 2);
            Emit("<main>", m);
            Sub(sub);
            GPS(gps);
            SExifThumbRes t;
            if (Load(thumb, t)) Emit("<thumbres>", t);
            block = next;
        }
    }

    void Sub(IBinAccessor* block) {
        SExifSub s;
        while (Load(block, s)) {
            IBinAccessor* next = s.hNext;
            IBinAccessor* interOp = s.hInterOp;
            IBinAccessor* note = s.hMakerNote;
            // The links are cleared in the local copy once they are saved, and the children are
            // written after their parent.
            s.hNext = s.hInterOp = s.hMakerNote = nullptr;
            for (auto* f : {&s.MakerNote, &s.UserComments, &s.SubSecTime, &s.SubSecTimeOriginal, &s.SubSecTimeDigitized,
                            &s.SpectralSensitivity, &s.OECF, &s.SpatialFrequencyResponse, &s.CFAPattern,
                            &s.DeviceSettingDescription})
                Var(*f, 1);
            Var(s.ISOSpeedRatings, 2);
            Var(s.SubjectArea, 2);
            Emit("<sub>", s);
            InterOp(interOp);
            MakerNote(note);
            block = next;
        }
    }

    void GPS(IBinAccessor* block) {
        SExifGPS g;
        while (Load(block, g)) {
            IBinAccessor* next = g.hNext;
            g.hNext = nullptr;
            for (auto* f : {&g.GPSSatellites, &g.GPSMapDatum, &g.GPSProcessingMethod, &g.GPSAreaInformation}) Var(*f, 1);
            Emit("<gps>", g);
            block = next;
        }
    }

    void InterOp(IBinAccessor* block) {
        SExifInterOp io;
        while (Load(block, io)) {
            IBinAccessor* next = io.hNext;
            io.hNext = nullptr;
            Var(io.IORelatedImageFileFormat, 1);
            Emit("<interop>", io);
            block = next;
        }
    }

    void MakerNote(IBinAccessor* block) {
        SExifMakerNote n;
        if (!Load(block, n)) return;
        IBinAccessor* items = n.hItems;
        n.hItems = nullptr;
        Var(n.MakerNotePrefix, 1);
        Var(n.MakerNoteData, 1);
        Emit("<makernote>", n);
        // A note may have no entry list. Its nItems has already gone into the text with the
        // record.
        if (!items) return;
        Visit(items);
        std::vector<uint8_t> list = BlockBytes(items);
        EXPECT_EQ(list.size(), n.nItems * sizeof(SExifMakerNoteEntry));
        // Bounded by nItems and by what the block really holds, so a list of the wrong size fails
        // the check above without being read past its end.
        for (size_t i = 0; i < n.nItems && (i + 1) * sizeof(SExifMakerNoteEntry) <= list.size(); ++i) {
            SExifMakerNoteEntry e;
            std::memcpy(&e, &list[i * sizeof e], sizeof e);
            // An entry may lack its data block while nSize is still set, as the last one from the
            // builder does. The size is compared only where there is a block.
            if (e.hData) {
                Visit(e.hData);
                std::vector<uint8_t> data = BlockBytes(e.hData);
                EXPECT_EQ(data.size(), e.nSize);
                m_text.append(data.begin(), data.end());
            }
            e.hData = nullptr;
            Emit("<entry>", e);
        }
    }

    bool m_bAsCopied;
    std::string m_text;
    std::vector<IBinAccessor*> m_blocks;
};

// Equal texts, or the first difference with the record it falls in.
::testing::AssertionResult SameTree(const std::string& a, const std::string& b) {
    if (a == b) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    // The last '<' at or before the difference names the record. Value bytes can contain that
    // character too, so the name is a help for reading a failure, while the verdict rests on the
    // comparison at the top.
    const size_t tag = a.rfind('<', i);
    const size_t tagEnd = tag == std::string::npos ? 0 : a.find('>', tag);
    std::string where = tag == std::string::npos ? "?" : a.substr(tag, tagEnd - tag + 1);
    // The offset is counted from the byte after the tag. With "<main>" at 0 its '>' is at 5, so a
    // difference at byte 10 is byte 4 of the record.
    return ::testing::AssertionFailure() << "trees differ at byte " << i << " of " << a.size() << "/" << b.size()
                                         << ", after " << where << " + " << (tagEnd == 0 ? i : i - tagEnd - 1);
}

// Compares addresses, so both trees must still be alive: a freed block's address may be given out
// again.
bool ShareABlock(const CTreeWalker& a, const CTreeWalker& b) {
    std::set<IBinAccessor*> seen(a.Blocks().begin(), a.Blocks().end());
    return std::any_of(b.Blocks().begin(), b.Blocks().end(), [&](IBinAccessor* p) { return seen.count(p) != 0; });
}

class ExifTree : public ExifTest {};

// ---- freeing ----

TEST_F(ExifTree, FreePrimaryReleasesEveryBlockOfAFullTree) {
    QmmHandle tree = CTreeBuilder(1, true).Main(3);
    const size_t blocks = CTreeWalker(tree).Blocks().size();
    // The walker's count and the allocator's agree, so the walker reaches each block and lists
    // none twice.
    EXPECT_EQ(BlocksNow(), int64_t(blocks));
    // Guards against a tree that is nearly empty. This one has 169 blocks: 53 for each main record
    // with its sub, GPS and resolution records and values, and 10 more for the interoperability
    // chain and maker note of the first.
    EXPECT_GT(blocks, 100u);
    EXPECT_EQ(FreePrimary(tree), eErrNone);
    EXPECT_EQ(tree, QMM_NULL);
    EXPECT_EQ(BlocksNow(), 0);
    EXPECT_EQ(FreePrimary(tree), eErrNone) << "an empty handle";
}

TEST_F(ExifTree, EachFreeFunctionReleasesItsRecordKind) {
    CTreeBuilder build(2);
    // All the records are built before the loop starts, so the block count reaches zero only after
    // the last case.
    struct {
        const char* name;
        QmmHandle record;
        CErrorAutoThrow (*free)(QmmHandle&);
    } cases[] = {
        {"sub chain with interoperability and maker note", build.Sub(3, true), FreeExifSub},
        {"GPS chain", build.GPS(4), FreeExifGPS},
        {"interoperability chain", build.InterOp(3), FreeExifInterOp},
        {"maker note with an entry without data", build.MakerNote(5), FreeExifMakerNote},
        {"thumbnail resolution", _QMM_AllocEX(sizeof(SExifThumbRes), true, eQmmMethodZeroed, QMM_HERE),
         FreeExifThumbRes},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t before = BlocksNow();
        ASSERT_GT(before, 0);
        EXPECT_EQ(c.free(c.record), eErrNone);
        EXPECT_EQ(c.record, QMM_NULL);
        // Nothing of this record is left; the records built for later cases are.
        QmmHandle none;
        // An empty handle is a valid argument and no error.
        EXPECT_EQ(c.free(none), eErrNone);
    }
    EXPECT_EQ(BlocksNow(), 0);
}

TEST_F(ExifTree, AVariableFieldWithABlockButNoCountIsFreedToo) {
    // Marked present, with a block of three bytes and a count of 0. The release has to go by the
    // block pointer, because going by the count would leave the block behind.
    SExifVarField field{1, BlockWith({1, 2, 3}).Detach(), 0};
    FreeExifVarField(field);
    EXPECT_EQ(field.bPresent, 0u);
    EXPECT_EQ(field.hData, nullptr);
    EXPECT_EQ(field.nCount, 0u);
    EXPECT_EQ(BlocksNow(), 0);
}

TEST_F(ExifTree, LongChainsAreFreedAndCopiedWithoutRecursion) {
    // Chains are as long as a file makes them; 20000 records must not exhaust the stack.
    QmmHandle head;
    for (int i = 0; i < 20000; ++i) {
        // Zero-filled, so the links and fields not set below are absent.
        QmmHandle record = _QMM_AllocEX(sizeof(SExifMain), true, eQmmMethodZeroed, QMM_HERE);
        exif_detail::TRecordLock<SExifMain> m(record);
        m->hNext = head.Detach();
        // A different width in each record makes a lost or reordered one show up in the
        // comparison.
        m->ImageWidth = {1, {uint32_t(i)}};
        head = record;
    }
    QmmHandle copy;
    CopyPrimary(head, copy);
    EXPECT_TRUE(SameTree(CTreeWalker(copy).Text(), CTreeWalker(head).Text()));
    FreePrimary(head);
    FreePrimary(copy);
    EXPECT_EQ(BlocksNow(), 0);
}

// ---- deep copy ----

TEST_F(ExifTree, DeepCopyIsEqualRecordForRecordAndSharesNoBlock) {
    // Built without a JPEG thumbnail, as a copy leaves that out and the texts would differ.
    QmmHandle source = CTreeBuilder(3).Main(3);
    // Text and addresses are taken now, so later changes to the source can be measured against
    // them.
    const CTreeWalker before(source);
    QmmHandle copy;
    EXPECT_EQ(CopyPrimary(source, copy), eErrNone);
    const CTreeWalker copied(copy);
    EXPECT_TRUE(SameTree(copied.Text(), before.Text()));
    EXPECT_EQ(copied.Blocks().size(), before.Blocks().size());
    EXPECT_FALSE(ShareABlock(before, copied));

    // Changing the copy, a scalar and a value block, leaves the source as it was.
    {
        // The inner scope ends both locks before the trees are walked again, as the walker reports
        // a locked block.
        exif_detail::TRecordLock<SExifMain> m(copy);
        // An exclusive or with set bits changes the value whatever random number it held.
        m->ImageWidth.value[0] ^= 0xFFFF;
        CLockedBlock make(m->Make.hData);
        make.Data()[0] ^= 0xFF;
    }
    EXPECT_TRUE(SameTree(CTreeWalker(source).Text(), before.Text()));
    EXPECT_NE(CTreeWalker(copy).Text(), before.Text());
    FreePrimary(source);
    FreePrimary(copy);
}

TEST_F(ExifTree, DeepCopyLeavesTheJpegThumbnailOut) {
    QmmHandle source = CTreeBuilder(4, true).Main(2);
    QmmHandle copy;
    CopyPrimary(source, copy);
    EXPECT_TRUE(SameTree(CTreeWalker(copy).Text(), CTreeWalker(source, true).Text()));
    // The object takes over the copy, so the source is all that is freed by hand at the end.
    CExif exif(copy);
    uint32_t length = 0;
    EXPECT_EQ(exif.GetJpegThumbnailSize(&length), k102);
    std::vector<uint8_t> buffer(64);
    unsigned char* p = buffer.data();
    EXPECT_EQ(exif.GetJpegThumbnailImage(p), k102);
    FreePrimary(source);
}

TEST_F(ExifTree, CopyingIntoATreeFreesItAndAnEmptySourceLeavesNothing) {
    QmmHandle source = CTreeBuilder(5).Main(1);
    QmmHandle destination = CTreeBuilder(6).Main(2);
    const int64_t sourceBlocks = int64_t(CTreeWalker(source).Blocks().size());
    CopyPrimary(source, destination);
    // A copy of a tree without a thumbnail has as many blocks as its source, so twice the source's
    // count leaves no room for the old destination.
    EXPECT_EQ(BlocksNow(), 2 * sourceBlocks) << "the destination's old tree was not freed";
    QmmHandle empty;
    CopyPrimary(empty, destination);
    EXPECT_EQ(destination, QMM_NULL);
    EXPECT_EQ(BlocksNow(), sourceBlocks);
    // Two handles of one tree: the destination becomes a copy, the source stays whole.
    QmmHandle alias = source;
    const std::string text = CTreeWalker(source).Text();
    CopyPrimary(source, alias);
    EXPECT_TRUE(SameTree(CTreeWalker(source).Text(), text));
    EXPECT_TRUE(SameTree(CTreeWalker(alias).Text(), text));
    EXPECT_FALSE(ShareABlock(CTreeWalker(source), CTreeWalker(alias)));
    FreePrimary(source);
    FreePrimary(alias);
}

TEST_F(ExifTree, AFailedAllocationLeavesThatPartOutAndNothingBehind) {
    QmmHandle source = CTreeBuilder(7).Main(2);
    const size_t blocks = CTreeWalker(source).Blocks().size();
    const int64_t sourceBlocks = BlocksNow();
    // The copy needs one allocation per block, so n from 1 to the block count makes each of them
    // fail in turn.
    for (size_t n = 1; n <= blocks; ++n) {
        SCOPED_TRACE(n);
        qmm_test::FailAllocationAfter(int64_t(n));
        QmmHandle copy;
        // A failed allocation is not reported: the part is missing from the copy, and the call
        // still succeeds. A caller who needs a complete copy cannot tell from the result.
        EXPECT_EQ(CopyPrimary(source, copy), eErrNone);
        // Ends the forced failure before the walk and the next round allocate anything.
        qmm_test::Reset();
        if (n == 1) {
            EXPECT_EQ(copy, QMM_NULL) << "the main record itself failed";
        }
        const CTreeWalker copied(copy);  // checks every field: absent without a block, present with one
        EXPECT_LT(copied.Blocks().size(), blocks) << "the failed block is in the copy";
        FreePrimary(copy);
        EXPECT_EQ(BlocksNow(), sourceBlocks);
    }
    FreePrimary(source);
}

// ---- transfers through CExif ----

TEST_F(ExifTree, PutThenGetGivesBackAnEqualTree) {
    QmmHandle tree = CTreeBuilder(8, true).Main(2);
    // Taken before the transfer, which empties the handle. The thumbnail is masked because it does
    // not survive the way through the object.
    const std::string asCopied = CTreeWalker(tree, true).Text();
    CExif exif;
    EXPECT_EQ(exif.PutExifMain(tree), eErrNone);
    EXPECT_EQ(tree, QMM_NULL) << "the caller's tree is taken over";
    QmmHandle out;
    EXPECT_EQ(exif.GetExifMain(out), eErrNone);
    EXPECT_TRUE(SameTree(CTreeWalker(out).Text(), asCopied));
    EXPECT_EQ(CExifAccess::Tree(exif), QMM_NULL) << "the object is empty after handing its tree out";
    uint32_t width = 0;
    EXPECT_EQ(exif.GetImageWidth(&width), k102);
    // The tree handed out belongs to the caller, so it is freed here and not by the object.
    FreePrimary(out);
}

TEST_F(ExifTree, AnEmptyObjectEmptiesTheCallersHandle) {
    CExif exif;
    QmmHandle held = CTreeBuilder(9).Main(1);
    // With nothing to hand out, the tree the caller held is still freed and its handle emptied.
    // The block count at the end shows that it was released and not just forgotten.
    EXPECT_EQ(exif.GetExifMain(held), eErrNone);
    EXPECT_EQ(held, QMM_NULL);
    held = CTreeBuilder(10).Main(1);
    EXPECT_EQ(exif.CopyExifMain(held), eErrNone);
    EXPECT_EQ(held, QMM_NULL);
    QmmHandle empty;
    EXPECT_EQ(exif.PutExifMain(empty), eErrNone);
    EXPECT_EQ(CExifAccess::Tree(exif), QMM_NULL);
    EXPECT_EQ(BlocksNow(), 0);
}

TEST_F(ExifTree, CopiesOutKeepTheObjectsTree) {
    QmmHandle tree = CTreeBuilder(11).Main(2);
    const std::string text = CTreeWalker(tree).Text();
    CExif exif(tree);
    EXPECT_EQ(tree, QMM_NULL);
    QmmHandle copy;
    EXPECT_EQ(exif.CopyExifMain(copy), eErrNone);
    const int64_t afterOne = BlocksNow();
    EXPECT_EQ(exif.CopyExifMain(copy), eErrNone);
    EXPECT_EQ(BlocksNow(), afterOne) << "the first copy was not freed by the second";
    EXPECT_TRUE(SameTree(CTreeWalker(copy).Text(), text));
    QmmHandle deep;
    EXPECT_EQ(exif.DeepCopy(deep), eErrNone);
    EXPECT_TRUE(SameTree(CTreeWalker(deep).Text(), text));
    QmmHandle twice;
    // With two arguments the copy runs from the first handle to the second, and the object's own
    // tree takes no part in it.
    EXPECT_EQ(exif.DeepCopy(deep, twice), eErrNone);
    EXPECT_TRUE(SameTree(CTreeWalker(twice).Text(), text));
    EXPECT_TRUE(SameTree(CTreeWalker(CExifAccess::Tree(exif)).Text(), text));
    // The three copies are the caller's to free, while the object releases its own tree.
    FreePrimary(copy);
    FreePrimary(deep);
    FreePrimary(twice);
}

TEST_F(ExifTree, AssignmentAndCopyConstructionCopyTheTree) {
    QmmHandle tree = CTreeBuilder(12, true).Main(2);
    const std::string asCopied = CTreeWalker(tree, true).Text();
    CExif a(tree);
    CExif b;
    b = a;
    EXPECT_TRUE(SameTree(CTreeWalker(CExifAccess::Tree(b)).Text(), asCopied));
    EXPECT_FALSE(ShareABlock(CTreeWalker(CExifAccess::Tree(a)), CTreeWalker(CExifAccess::Tree(b))));
    CExif c(b);
    EXPECT_TRUE(SameTree(CTreeWalker(CExifAccess::Tree(c)).Text(), asCopied));

    // The source and the destination are the same tree here, so it has to be copied before the old
    // one is freed.
    a = a;  // a copy of itself, without the thumbnail
    EXPECT_TRUE(SameTree(CTreeWalker(CExifAccess::Tree(a)).Text(), asCopied));
    uint32_t length = 0;
    EXPECT_EQ(a.GetJpegThumbnailSize(&length), k102);

    // Assigning an empty object leaves the destination without a tree and releases the one it had.
    b = CExif();
    EXPECT_EQ(CExifAccess::Tree(b), QMM_NULL);
}

TEST_F(ExifTree, FirstSetterCreatesTheRecordsOnTheWayAllAbsent) {
    CExif exif;
    const uint32_t width = 640;
    // The interoperability record hangs below the sub record, and that below the main record, so
    // this one setter has to create all three. The GPS record is not on the way and stays absent.
    ASSERT_EQ(exif.PutIORelatedImageWidth(&width), eErrNone);
    const QmmHandle& tree = CExifAccess::Tree(exif);
    for (ERecord kind : {ERecord::eMain, ERecord::eSub, ERecord::eInterOp})
        EXPECT_NE(RecordBlock(tree, kind), nullptr);
    EXPECT_EQ(RecordBlock(tree, ERecord::eGPS), nullptr);
    uint32_t got = 0;
    EXPECT_EQ(exif.GetIORelatedImageWidth(&got), eErrNone);
    EXPECT_EQ(got, 640u);

    CExif empty;
    unsigned char* none = nullptr;
    // A null pointer with a length and a valid pointer with length 0 both count as nothing to
    // store: the call succeeds, and no record is created.
    EXPECT_EQ(empty.PutIORelatedImageFileFormat(none, 3), eErrNone);
    unsigned char bytes[] = "JPEG";
    EXPECT_EQ(empty.PutIORelatedImageFileFormat(bytes, 0), eErrNone);
    EXPECT_EQ(CExifAccess::Tree(empty), QMM_NULL) << "an empty argument created records";

    CExif gps;
    const uint16_t one = 1;
    ASSERT_EQ(gps.PutGPSDifferential(&one), eErrNone);
    std::vector<uint8_t> record = BlockBytes(RecordBlock(CExifAccess::Tree(gps), ERecord::eGPS));
    ASSERT_EQ(record.size(), sizeof(SExifGPS));
    // The stored value 1 has one nonzero byte, and marking it as present takes another. The rest
    // of the new record must be zero, which means all its other values are absent.
    EXPECT_EQ(std::count(record.begin(), record.end(), 0), std::ptrdiff_t(record.size() - 2));
}

}  // namespace
