// Playing effects: pools, owner keys, the drawn order, and owners that go
// away before their effects (run under ASan, a stale owner read is caught).
#include "tests/l3d/effect/effect_test.h"

namespace {

// Plays effects built from short text recipes and checks the manager's bookkeeping around them.
// Play takes a root from a pool and puts it in the active list, and in a key's chain when the
// effect depends on that key; Task then starts parts and trackers. ReleaseKey, _FreeRoot and
// StopAllWork undo those links, and the tests compare counts and pointers before and after. Parts
// and trackers come from events, so a test that needs them must run Task once before it looks.
class EffectPlay : public efxtest::Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        Define();
    }
};

TEST_F(EffectPlay, RootPoolGrowsByBlocksAndIsReused) {
    L3D_EFFECT_DATA* d = Load("root 0\nevent 0 image 0 -1 0\nevent 1000 end\n");
    // 129 roots fill exactly two blocks, so with equal blocks one holds 65 to 128 roots. Stopping
    // them keeps the blocks, and the second 129 plays must fit without a third.
    for (int i = 0; i < 129; ++i) Play(d);
    EXPECT_EQ(manager_->GetRootBlockCount(), 2u);
    EXPECT_EQ(manager_->GetActiveCount(), 129u);
    manager_->StopAllWork();
    EXPECT_EQ(manager_->GetActiveCount(), 0u);
    for (int i = 0; i < 129; ++i) Play(d);
    EXPECT_EQ(manager_->GetRootBlockCount(), 2u);
    // The newest root is at the front of the active list.
    L3D_EFFECT_WORKROOT* first = manager_->GetActive();
    Play(d);
    EXPECT_EQ(manager_->GetActive()->next, first);
}

TEST_F(EffectPlay, PartPoolGrowsByBlocksAndIsReused) {
    // The root part starts part 0 three hundred times at frame 0.
    std::string recipe = "root 0\n";
    // The 300 start events share frame 0, so a single Task runs them together. Two blocks for 300
    // parts means a block holds 150 to 299.
    for (int i = 0; i < 300; ++i) recipe += "event 0 start 0\n";
    recipe += "event 5 end\npart 0\nevent 0 image 0 -1 0\nevent 3 end\n";
    L3D_EFFECT_DATA* d = Load(recipe);
    L3D_EFFECT_WORKROOT* root = Play(d);
    manager_->Task();
    EXPECT_EQ(Parts(root).size(), 300u);
    EXPECT_EQ(manager_->GetPartBlockCount(), 2u);
    // The first Task was frame 0, so these six cover frames 1 to 5 and one spare. The parts end at
    // frame 3 and the root at frame 5, which returns both kinds to their pools.
    for (int i = 0; i < 6; ++i) manager_->Task();
    EXPECT_EQ(manager_->GetActiveCount(), 0u);
    root = Play(d);
    manager_->Task();
    EXPECT_EQ(Parts(root).size(), 300u);
    EXPECT_EQ(manager_->GetPartBlockCount(), 2u);
}

TEST_F(EffectPlay, KeyEntryOnlyWhenTheEffectNeedsOne) {
    // The number after root is its flags: 1 follows the owner, 2 stops on release. Root index and
    // flags differ here: index 1 has flags 2, index 2 has flags 1.
    L3D_EFFECT_DATA* d = Load("root 0\nevent 9 end\nroot 2\nevent 9 end\nroot 1\nevent 9 end\n");
    int key = 0;
    efxtest::Fixture::PlayArgs a;
    a.key = &key;
    Play(d, 0, a);
    EXPECT_EQ(manager_->GetKeyCount(), 0u);
    // With no entry for the key, the release finds nothing and the root plays on.
    manager_->ReleaseKey(&key);
    EXPECT_EQ(manager_->GetActiveCount(), 1u);
    // A trail point or a followed owner needs the entry too.
    const D3DXVECTOR3 point(0, 0, 0);
    a.trailA = &point;
    Play(d, 0, a);
    EXPECT_EQ(manager_->GetKeyCount(), 1u);
    a.trailA = nullptr;
    L3D_MOTIONSTATE owner{};
    a.owner = &owner;
    Play(d, 0, a);  // root 0 does not follow: the owner alone needs nothing
    EXPECT_EQ(manager_->GetKeyCount(), 1u);
    // Roots played with the same key share one entry, so the count stays at 1 after this play and
    // the next.
    Play(d, 1, a);  // stops on release: needs the entry
    Play(d, 2, a);  // follows its owner
    EXPECT_EQ(manager_->GetKeyCount(), 1u);
    EXPECT_EQ(manager_->GetActive()->keyIndex, 0);
    EXPECT_EQ(manager_->GetActive()->followOwner, &owner);
}

TEST_F(EffectPlay, FreeingTheLastRootOfAnEntryMovesTheLastEntry) {
    L3D_EFFECT_DATA* d = Load("root 2\nevent 0 image 0 -1 0\nevent 50 end\n");
    // The ints are given no value; their addresses serve as the keys.
    int keys[3];
    efxtest::Fixture::PlayArgs a;
    L3D_EFFECT_WORKROOT* roots[3];
    for (int i = 0; i < 3; ++i) {
        a.key = &keys[i];
        roots[i] = Play(d, 0, a);
    }
    a.key = &keys[2];
    // The third key gets two roots, so that the entry which moves has a chain and not just a
    // single root to renumber.
    L3D_EFFECT_WORKROOT* second = Play(d, 0, a);
    ASSERT_EQ(manager_->GetKeyCount(), 3u);
    // roots[0] is the sole root of entry 0. Freeing it drops the entry, and entry 2 moves into the
    // gap. Both roots of that chain must change keyIndex from 2 to 0, or they would point past the
    // new count of 2.
    manager_->_FreeRoot(roots[0]);
    ASSERT_EQ(manager_->GetKeyCount(), 2u);
    EXPECT_EQ(manager_->GetKey(0).key, &keys[2]);
    EXPECT_EQ(roots[2]->keyIndex, 0);
    EXPECT_EQ(second->keyIndex, 0);
    // The moved entry must still be found by its key. Its two roots have flag 2 and stop, which
    // leaves roots[1].
    manager_->ReleaseKey(&keys[2]);
    EXPECT_EQ(manager_->GetKeyCount(), 1u);
    EXPECT_EQ(manager_->GetActiveCount(), 1u);
    EXPECT_EQ(manager_->GetActive(), roots[1]);
}

TEST_F(EffectPlay, ReleaseKeyStopsMarkedRootsAndParts) {
    // Root 0 stops on release; root 1 keeps playing without its owner, and
    // only its part 1 (flag bit 1) ends.
    L3D_EFFECT_DATA* d = Load(
        "root 3\nevent 0 start 0\nevent 90 end\npart 0\nevent 0 image 0 -1 0\nevent 80 end\n"
        "root 1\nevent 0 start 0\nevent 0 start 1\nevent 90 end\n"
        "part 0\nevent 0 image 0 -1 0\nevent 80 end\npart 2\nevent 0 image 0 -1 0\nevent 80 end\n");
    L3D_MOTIONSTATE owner{};
    owner.rotation = D3DXQUATERNION(0, 0, 0, 1);
    const D3DXVECTOR3 a(0, 0, 0), b(0, 1, 0);
    efxtest::Fixture::PlayArgs args;
    int key = 0;
    args.key = &key;
    args.owner = &owner;
    args.trailA = &a;
    args.trailB = &b;
    Play(d, 0, args);
    L3D_EFFECT_WORKROOT* kept = Play(d, 1, args);
    // The start events run in this Task; before it neither root has parts to release.
    manager_->Task();
    ASSERT_EQ(manager_->GetActiveCount(), 2u);
    ASSERT_EQ(Parts(kept).size(), 2u);
    manager_->ReleaseKey(&key);
    ASSERT_EQ(manager_->GetActiveCount(), 1u);
    EXPECT_EQ(manager_->GetActive(), kept);
    ASSERT_EQ(Parts(kept).size(), 1u);
    EXPECT_EQ(Parts(kept)[0]->dataPart, &d->roots[1].parts[0]);
    // The owner and trail pointers are cleared because the caller may free their targets after the
    // release, while this root is still updated and drawn.
    EXPECT_EQ(kept->followOwner, nullptr);
    EXPECT_EQ(kept->trailA, nullptr);
    EXPECT_EQ(kept->trailB, nullptr);
    // The root stays in its chain: a second release finds it again.
    EXPECT_EQ(manager_->GetKeyCount(), 1u);
    manager_->ReleaseKey(&key);
    EXPECT_EQ(manager_->GetActiveCount(), 1u);
}

TEST_F(EffectPlay, OwnersDestroyedBeforeTheirEffects) {
    L3D_EFFECT_DATA* d = Load("root 1\nevent 0 image 0 -5 0\nevent 0 trail 10 1\nevent 40 end\n");
    // The second round plays on pooled objects the first gave back, so a pointer left over from
    // round one would show up here.
    for (int round = 0; round < 2; ++round) {
        auto owner = std::make_unique<L3D_MOTIONSTATE>();
        owner->position = D3DXVECTOR3(1, 2, 3);
        owner->rotation = D3DXQUATERNION(0, 0, 0, 1);
        auto a = std::make_unique<D3DXVECTOR3>(0.0f, 0.0f, 0.0f);
        auto b = std::make_unique<D3DXVECTOR3>(0.0f, 1.0f, 0.0f);
        efxtest::Fixture::PlayArgs args;
        args.key = owner.get();
        args.owner = owner.get();
        args.trailA = a.get();
        args.trailB = b.get();
        for (int i = 0; i < 3; ++i) Play(d, 0, args);
        for (int i = 0; i < 4; ++i) manager_->Task();
        // The release has to come before the resets: it is what makes the three roots drop their
        // pointers.
        manager_->ReleaseKey(owner.get());
        owner.reset();
        a.reset();
        b.reset();
        LMat identity;
        D3DXMatrixIdentity(&identity);
        renderer_.SetViewProjection(identity, identity);
        // 4 + 10 frames stay below the end event at 40, so the three roots are still active and
        // hold their key entry until StopAllWork.
        for (int i = 0; i < 10; ++i) {
            manager_->Task();
            manager_->Draw();
        }
        EXPECT_EQ(manager_->GetActiveCount(), 3u);
        EXPECT_EQ(manager_->GetKeyCount(), 1u);
        manager_->StopAllWork();
        EXPECT_EQ(manager_->GetKeyCount(), 0u);
    }
}

TEST_F(EffectPlay, ManagerDestroyedWithEffectsPlaying) {
    L3D_EFFECT_DATA* d = Load(
        "root 2\nevent 0 start 0\nevent 0 trail 4 1\nevent 0 image 0 -5 0\n"
        "event 9 end\npart 0\nevent 0 image 0 -1 0\nevent 9 end\n");
    int key;
    efxtest::Fixture::PlayArgs args;
    args.key = &key;
    for (int i = 0; i < 5; ++i) Play(d, 0, args);
    // Gives the five roots their parts and trackers, so that the manager is destroyed with pools,
    // lists and the key chain in use.
    manager_->Task();
    manager_.reset();
}

TEST_F(EffectPlay, DrawOrderFollowsKeys) {
    L3D_EFFECT_DATA* d = Load("root 0\nevent 9 end\npart 0\nevent 9 end\n");
    L3D_EFFECT_WORKROOT* root = Play(d);
    L3D_EFFECT_WORKPART* parts[3];
    // Allocated directly and without a Task, so the drawn list holds just what the test inserts.
    for (auto& p : parts) p = manager_->_AllocPart(root, &d->roots[0].parts[0], 0);
    const int32_t keys[3] = {5, 3, 5};
    for (int i = 0; i < 3; ++i) {
        manager_->_InsertDrawPart(parts[i], keys[i]);
        parts[i]->displayMode = 1;
    }
    EXPECT_EQ(DrawKeys(root), (std::vector<int32_t>{3, 5, 5}));
    EXPECT_EQ(root->drawn->drawNext, parts[2]);  // the newest of equal keys goes first
    // Inserting a part that is already in the list moves it: key 3 becomes 7 and the length stays
    // three.
    manager_->_InsertDrawPart(parts[1], 7);
    EXPECT_EQ(DrawKeys(root), (std::vector<int32_t>{5, 5, 7}));
    manager_->_FreePart(parts[2]);
    EXPECT_EQ(DrawKeys(root), (std::vector<int32_t>{5, 7}));
    // A root part is never in the part list; freeing the root frees the rest.
    EXPECT_EQ(Parts(root).size(), 2u);
    // The parts and the root are read after this free, which relies on the pools keeping their
    // blocks.
    manager_->_FreeRoot(root);
    EXPECT_EQ(parts[0]->root, nullptr);
    EXPECT_EQ(root->rootPart.root, nullptr);
}

TEST_F(EffectPlay, ReducedEffectsLeaveOptionalRootsAndPartsOut) {
    L3D_EFFECT_DATA* d = Load(
        "root 4\nevent 9 end\nroot 0\nevent 0 start 0\nevent 0 start 1\nevent 9 end\n"
        "part 4\nevent 9 end\npart 0\nevent 9 end\n");
    // Option 1 leaves out whatever has flag 4: root 0 is not played at all, and root 1 starts just
    // its second part.
    manager_->options = 1;
    Play(d, 0);
    EXPECT_EQ(manager_->GetActiveCount(), 0u);
    L3D_EFFECT_WORKROOT* root = Play(d, 1);
    manager_->Task();
    ASSERT_EQ(Parts(root).size(), 1u);
    EXPECT_EQ(Parts(root)[0]->dataPart, &d->roots[1].parts[1]);
    manager_->options = 0;
}

TEST_F(EffectPlay, PlayPlacesTheEffect) {
    L3D_EFFECT_DATA* d = Load("root 0\nevent 0 image 0 -1 0\nevent 9 end\n");
    efxtest::Fixture::PlayArgs a;
    a.position = D3DXVECTOR3(1, 2, 3);
    a.scale = D3DXVECTOR3(2, 2, 2);
    L3D_MOTIONSTATE owner{};
    owner.position = D3DXVECTOR3(10, 0, 0);
    owner.rotation = D3DXQUATERNION(0, 0, 0, 1);
    a.owner = &owner;
    L3D_EFFECT_WORKROOT* root = Play(d, 0, a);
    EXPECT_EQ(root->followOwner, nullptr);
    // Checked before the first Task: Play itself copies the owner's position, although a root
    // without flag 1 keeps no pointer to the owner.
    EXPECT_EQ(root->ownerPosition, D3DXVECTOR3(10, 0, 0));
    manager_->Task();
    const L3D_MOTIONSTATE& m = root->rootPart.motion;
    // Owner 10 plus offset 1 gives 11. The play scale of 2 does not stretch the offset, which
    // would have given 12.
    EXPECT_FLOAT_EQ(m.position.x, 11.0f);
    EXPECT_FLOAT_EQ(m.position.y, 2.0f);
    EXPECT_FLOAT_EQ(m.position.z, 3.0f);
    EXPECT_FLOAT_EQ(root->playScaleMatrix._11, 2.0f);
}

}  // namespace
