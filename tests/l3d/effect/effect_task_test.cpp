// The effect task and its event interpreter: counters, frames, each event
// kind, jumps and loops, the bounds on runaway effects, and the per-frame
// animation of a part.
#include "tests/l3d/effect/effect_test.h"

#include <cmath>
#include <functional>

namespace {

// Steps effects one frame at a time and checks what the event interpreter and the per-frame update
// leave behind. A recipe is loaded and played, then Run calls Task. The first call is frame 0, so
// after n calls an effect without delay or jump is at frame n - 1. The events of a frame run
// before that frame's update, which is why a stop event can cancel motion set in the same frame.
// The definition has six images, the bound seen in the fatal messages.
class EffectTask : public efxtest::Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        Define(efxtest::DefaultDefinition(6));
    }
    // Reads the front of the active list, which is the root played last. It needs at least one
    // active root, so tests check the count first where the effect may have ended.
    L3D_EFFECT_WORKPART& RootPart() { return manager_->GetActive()->rootPart; }
    void Run(int frames) {
        for (int i = 0; i < frames; ++i) manager_->Task();
    }
};

TEST_F(EffectTask, DelayAndLife) {
    L3D_EFFECT_DATA* d = Load("root 0\nevent 0 image 0 -1 0\nevent 100 end\n");
    efxtest::Fixture::PlayArgs a;
    // Life counts down during the delay too. Two Tasks wait at frame -1, the third plays frame 0
    // and brings life from 3 to 0, and the fourth removes the root. The effect is thus stepped for
    // one frame.
    a.delay = 2;
    a.life = 3;
    L3D_EFFECT_WORKROOT* root = Play(d, 0, a);
    Run(2);
    EXPECT_EQ(root->rootPart.frame, -1);
    Run(1);
    EXPECT_EQ(root->rootPart.frame, 0);
    EXPECT_EQ(root->life, 0);
    EXPECT_EQ(manager_->GetActiveCount(), 1u);
    Run(1);
    EXPECT_EQ(manager_->GetActiveCount(), 0u);
}

TEST_F(EffectTask, PartEndsAfterItsLastEvent) {
    L3D_EFFECT_DATA* d = Load("root 0\nevent 0 image 1 -1 0\nevent 10 colour 0.5 0.5 0.5 0.5\n");
    Play(d);
    Run(1);
    EXPECT_EQ(RootPart().image, 1);
    // Ten Tasks reach frame 9, one short of the colour event, so the colour is still the initial
    // 1. The part ends in the step for frame 10 itself, without an end event.
    Run(9);
    EXPECT_EQ(RootPart().frame, 9);
    EXPECT_FLOAT_EQ(RootPart().colour[0], 1.0f);
    Run(1);
    EXPECT_EQ(manager_->GetActiveCount(), 0u);
    // A root part without events ends at its first update.
    Play(Load("root 0\n", 2));
    Run(1);
    EXPECT_EQ(manager_->GetActiveCount(), 0u);
}

TEST_F(EffectTask, SelfJumpRunsTheTargetFrameInTheSameStep) {
    // A jump names a target frame and a part, and -1 means the part that runs the event.
    L3D_EFFECT_DATA* d = Load(
        "root 0\nevent 0 image 0 -1 0\nevent 0 move 0 0 0\n"
        "event 0 movevelocity 1 0 0\nevent 20 jump 0 -1\n");
    Play(d);
    // Frames 0 to 19 make 20 updates of one unit each, hence x = 20.
    Run(20);
    EXPECT_EQ(RootPart().frame, 19);
    EXPECT_FLOAT_EQ(RootPart().translation.x, 20.0f);
    Run(1);
    // Frame 20 jumped to 0: the frame-0 events set the translation back and
    // the update moved it once.
    EXPECT_EQ(RootPart().frame, 0);
    EXPECT_FLOAT_EQ(RootPart().translation.x, 1.0f);
    // The jump is the last event, yet the part lives on because it leaves for frame 0 before the
    // end is reached.
    EXPECT_EQ(manager_->GetActiveCount(), 1u);
}

TEST_F(EffectTask, JumpsOfOtherPartsWaitForTheirNextStep) {
    L3D_EFFECT_DATA* d = Load(
        "root 0\nevent 0 start 0\nevent 3 jump 50 0\nevent 4 jump 90 -2\n"
        "event 100 end\npart 0\nevent 0 stopmove\nevent 60 end\n");
    L3D_EFFECT_WORKROOT* root = Play(d);
    Run(4);
    ASSERT_EQ(Parts(root).size(), 1u);
    L3D_EFFECT_WORKPART* part = Parts(root)[0];
    // The root part's frame-3 jump set the part's jump frame; the part was
    // stepped after the root part in the same frame.
    EXPECT_EQ(part->frame, 50);
    // The root part's frame-4 event jumps to part -2, the root part itself. Unlike -1 it is stored
    // in jumpFrame and taken at the next Task, which then shows frame 90 in place of 5.
    Run(1);
    EXPECT_EQ(part->frame, 51);
    EXPECT_EQ(root->rootPart.jumpFrame, 90);
    Run(1);
    EXPECT_EQ(root->rootPart.frame, 90);
}

TEST_F(EffectTask, PartNumbersOutOfRangeAreFatal) {
    // The first root has parts 0 to 4, so 5 is the first number too high. Start has no use for -1,
    // unlike jump, and jump accepts -1 and -2, which makes -3 the first refused. The message shows
    // the number and the part count.
    L3D_EFFECT_DATA* d = Load(
        "root 0\nevent 0 jump 0 5\npart 0\npart 0\npart 0\npart 0\npart 0\n"
        "root 0\nevent 0 start -1\nroot 0\nevent 0 jump 0 -3\n");
    Play(d, 0);
    l3dtest::expectFatal([&] { Run(1); }, "[L3DEffectManager::_TaskPart] パーツ番号が範囲外(5/5)");
    // Removes the root that failed, so the next Run steps just the newly played one.
    manager_->StopAllWork();
    Play(d, 1);
    l3dtest::expectFatal([&] { Run(1); }, "パーツ番号が範囲外(-1/0)");
    manager_->StopAllWork();
    Play(d, 2);
    l3dtest::expectFatal([&] { Run(1); }, "パーツ番号が範囲外(-3/0)");
}

TEST_F(EffectTask, StartedPartsStepInTheFrameTheyStart) {
    // From the root part: stepped by the task after the root part. From
    // another part: stepped at once, before the starting part goes on.
    L3D_EFFECT_DATA* d = Load(
        "root 0\nevent 0 start 0\nevent 9 end\n"
        "part 0\nevent 0 start 1\nevent 9 end\n"
        "part 0\nevent 0 image 2 -1 7\nevent 9 end\n");
    L3D_EFFECT_WORKROOT* root = Play(d);
    Run(1);
    const auto parts = Parts(root);
    ASSERT_EQ(parts.size(), 2u);
    // The part list is newest first: part 1, started by part 0, comes before its starter.
    EXPECT_EQ(parts[0]->dataPart, &d->roots[0].parts[1]);
    EXPECT_EQ(parts[0]->frame, 0);
    EXPECT_EQ(parts[0]->image, 2);
    EXPECT_EQ(parts[1]->frame, 0);
    // The started part's draw base is the starter's draw key (its own base,
    // as it shows nothing).
    EXPECT_EQ(parts[0]->drawKey, 7);
}

TEST_F(EffectTask, StopImageAnimation) {
    // The first stop meets a part that shows nothing and must leave displayMode 0. The later one
    // changes a running sequence, mode 2, into a still image, mode 1.
    L3D_EFFECT_DATA* d = Load(
        "root 0\nevent 0 stopimage\nevent 1 sequence 1 4 1 -1 0\n"
        "event 3 stopimage\nevent 9 end\n");
    Play(d);
    Run(1);
    EXPECT_EQ(RootPart().displayMode, 0u);
    Run(1);
    EXPECT_EQ(RootPart().image, 1);
    Run(1);
    EXPECT_EQ(RootPart().image, 2);
    EXPECT_EQ(RootPart().displayMode, 2u);
    Run(1);  // frame 3 stops before the update moves on
    EXPECT_EQ(RootPart().image, 2);
    EXPECT_EQ(RootPart().displayMode, 1u);
    // Frames 4 to 6 would have advanced the sequence had it still been running.
    Run(3);
    EXPECT_EQ(RootPart().image, 2);
}

TEST_F(EffectTask, ImageSequenceTimingAndStop) {
    L3D_EFFECT_DATA* d = Load("root 0\nevent 0 sequence 2 4 3 -1 0\nevent 20 end\n");
    Play(d);
    std::vector<int32_t> images;
    for (int i = 0; i < 10; ++i) {
        Run(1);
        images.push_back(RootPart().image);
    }
    // Images 2 to 4 last three frames each, which fills frames 0 to 8. At frame 9 the sequence
    // does not wrap: it holds image 4 and has become a still.
    EXPECT_EQ(images, (std::vector<int32_t>{2, 2, 2, 3, 3, 3, 4, 4, 4, 4}));
    EXPECT_EQ(RootPart().displayMode, 1u);
}

TEST_F(EffectTask, SequenceFrozenBeforeItsFirstImageIsRefusedWhenDrawn) {
    // The sequence's first image is set by the update, but the stop runs before it in the same
    // frame. The image number stays at -1, which Task accepts and Draw refuses.
    L3D_EFFECT_DATA* d = Load(
        "root 0\nevent 0 sequence 0 3 1 -1 0\nevent 0 stopimage\n"
        "event 20 end\n");
    Play(d);
    Run(1);
    EXPECT_EQ(RootPart().image, -1);
    LMat identity;
    D3DXMatrixIdentity(&identity);
    renderer_.SetViewProjection(identity, identity);
    l3dtest::expectFatal([&] { manager_->Draw(); }, "[L3DEffectManager::Draw] img番号が不正(-1/6)");
}

TEST_F(EffectTask, ColourOnAPartWithoutImageIsFatal) {
    // The final colour is built from the image's own colour, so a colour event needs a valid image
    // number. Here the failure comes from Task, not from Draw.
    L3D_EFFECT_DATA* d = Load("root 0\nevent 0 colour 1 1 1 1\nevent 9 end\n");
    Play(d);
    l3dtest::expectFatal([&] { Run(1); }, "[L3DEffectManager::_TaskPart] img番号が不正(-1/6)");
}

TEST_F(EffectTask, ColourChannels) {
    L3D_EFFECT_DATA* d = Load(
        "root 0\nevent 0 image 0 -1 0\nevent 0 colour 0.05 1 1 1\nevent 0 colourvelocity -0.1 0 "
        "0 0.5\nevent 9 end\n");
    Play(d);
    Run(1);
    // Channels are clamped to 0 and 1 after the velocity is added: 0.05 - 0.1 gives 0, and 1 + 0.5
    // gives 1.
    EXPECT_FLOAT_EQ(RootPart().colour[0], 0.0f);
    EXPECT_FLOAT_EQ(RootPart().colour[3], 1.0f);
    Run(1);
    EXPECT_FLOAT_EQ(RootPart().colour[0], 0.0f);
    // The final colour is the image colour times the part colour.
    EXPECT_FLOAT_EQ(RootPart().finalColour[1], 1.0f);
    EXPECT_FLOAT_EQ(RootPart().finalColour[0], 0.0f);
}

TEST_F(EffectTask, RandomPerIntervalWithIntervalZeroDrawsEveryFrame) {
    L3D_EFFECT_DATA* d = Load(
        "root 0\nevent 0 image 0 -1 0\nevent 0 randommove 0 0 0 1 1 1 0\nevent 0 randomcolour "
        "0 0 0 0 1 1 1 1 2\nevent 50 end\n");
    Play(d);
    std::vector<float> xs, reds;
    for (int i = 0; i < 5; ++i) {
        Run(1);
        xs.push_back(RootPart().translation.x);
        reds.push_back(RootPart().colour[0]);
    }
    // Interval 0 draws again in each update, so neighbouring frames differ.
    for (int i = 1; i < 5; ++i) EXPECT_NE(xs[i], xs[i - 1]);
    // Interval 2 draws at the first update, then every second frame.
    EXPECT_EQ(reds[0], reds[1]);
    EXPECT_NE(reds[1], reds[2]);
    EXPECT_EQ(reds[2], reds[3]);
}

TEST_F(EffectTask, RandomDrawsFollowTheSeed) {
    L3D_EFFECT_DATA* d = Load(
        "root 0\nevent 0 randomimage 0 5 -1 0\nevent 0 randommoveonce 0 0 "
        "0 1 2 3\nevent 9 end\n");
    // Seeds once, then plays the effect eight times from the same generator, so later plays depend
    // on how many numbers the earlier ones drew. The result holds 24 values: image, x and z for
    // each play.
    auto draw = [&](uint32_t seed) {
        manager_->SetSeed(seed);
        std::vector<float> v;
        for (int i = 0; i < 8; ++i) {
            Play(d);
            Run(1);
            v.push_back(float(RootPart().image));
            v.push_back(RootPart().translation.x);
            v.push_back(RootPart().translation.z);
            // Clears the list so that the next Run steps just the new effect.
            manager_->StopAllWork();
        }
        return v;
    };
    const auto a = draw(99), b = draw(99), c = draw(100);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // The draws are those of the seeded generator, in component order.
    vosk::DRandom r;
    r.SetSeed(99);
    const int32_t image = r.GetRange(0, 5);
    const float x = r.GetFloat() * 1.0f;
    // The y draw is thrown away but must be made: without it z would take the second number in
    // place of the third.
    r.GetFloat();
    const float z = r.GetFloat() * 3.0f;
    // Exact comparison is right here, since both sides do the same arithmetic on the same draws.
    EXPECT_EQ(a[0], float(image));
    EXPECT_EQ(a[1], x);
    EXPECT_EQ(a[2], z);
}

// One event on the root part, then the state it leaves after the first
// update (the update's own effect included).
TEST_F(EffectTask, EventKinds) {
    struct Case {
        const char* events;
        std::function<void(const L3D_EFFECT_WORKPART&)> check;
    };
    // A 90 degree turn about an axis has sin 45 on that axis and cos 45 in w. Both are about
    // 0.7071, so one constant checks either component.
    const float kHalf = std::sin(0.7853981f);
    // The random events take base values followed by ranges. Most cases use a range of 0, which
    // makes the drawn value exactly the base and lets the check name it.
    const Case cases[] = {
        {"event 0 image 3 -2 4\n",
         [](const L3D_EFFECT_WORKPART& p) {
             EXPECT_EQ(p.image, 3);
             EXPECT_EQ(p.model, -2);
             EXPECT_EQ(p.drawKey, 4);
             EXPECT_EQ(p.displayMode, 1u);
         }},
        {"event 0 randomsequence 1 3 2 -1 0\n",
         [](const L3D_EFFECT_WORKPART& p) {
             EXPECT_EQ(p.displayMode, 3u);
             EXPECT_GE(p.image, 1);
             EXPECT_LE(p.image, 3);
             // The countdown is loaded with the interval when an image is drawn and has not been
             // stepped down yet.
             EXPECT_EQ(p.imageCountdown, 2);
         }},
        {"event 0 randomimage 4 4 -3 1\n",
         [](const L3D_EFFECT_WORKPART& p) {
             // Both bounds are 4, which leaves a single possible image.
             EXPECT_EQ(p.image, 4);
             EXPECT_EQ(p.model, -3);
         }},
        {"event 0 image 0 -1 0\nevent 0 colour 0.5 0.25 1 1\nevent 0 randomcolour 0 0 0 0 0 0 0 0 "
         "5\nevent 0 stopcolour\n",
         [](const L3D_EFFECT_WORKPART& p) {
             // The stop comes before the update, so no random colour replaces 0.25; a draw would
             // have given 0. Stopping clears the mode but leaves the interval as it was.
             EXPECT_EQ(p.colourMode, 0u);
             EXPECT_FLOAT_EQ(p.colour[1], 0.25f);
             EXPECT_EQ(p.colourInterval, 5);
         }},
        {"event 0 image 0 -1 0\nevent 0 randomcolouronce 0.5 0.5 0.5 0.5 0 0 0 0\n",
         [](const L3D_EFFECT_WORKPART& p) { EXPECT_FLOAT_EQ(p.finalColour[2], 0.5f); }},
        {"event 0 image 0 -1 0\nevent 0 randomcolourvelocity 0.1 0.2 0.3 0.4 0 0 0 0\n",
         [](const L3D_EFFECT_WORKPART& p) {
             EXPECT_EQ(p.colourMode, 1u);
             EXPECT_FLOAT_EQ(p.colourVelocity[3], 0.4f);
         }},
        {"event 0 move 1 2 3\n",
         [](const L3D_EFFECT_WORKPART& p) {
             // Translation sits in the fourth row of a D3DX matrix, so _42 is y.
             EXPECT_FLOAT_EQ(p.translationMatrix._42, 2.0f);
             EXPECT_FLOAT_EQ(p.motion.position.z, 3.0f);
         }},
        {"event 0 movevelocity 1 0 0\nevent 0 stopmove\n",
         [](const L3D_EFFECT_WORKPART& p) { EXPECT_FLOAT_EQ(p.translation.x, 0.0f); }},
        {"event 0 randommoveonce 5 6 7 0 0 0\n",
         [](const L3D_EFFECT_WORKPART& p) {
             // The once form writes the value in the event and leaves the mode at 0, so the update
             // does not move the part.
             EXPECT_EQ(p.translation, D3DXVECTOR3(5, 6, 7));
             EXPECT_EQ(p.translationMode, 0u);
         }},
        {"event 0 randommovevelocity 1 2 3 0 0 0\n",
         [](const L3D_EFFECT_WORKPART& p) { EXPECT_EQ(p.translation, D3DXVECTOR3(1, 2, 3)); }},
        {"event 0 scale 2 3 4\n",
         [](const L3D_EFFECT_WORKPART& p) {
             EXPECT_FLOAT_EQ(p.scalingMatrix._11, 2.0f);
             EXPECT_FLOAT_EQ(p.localMatrix._33, 4.0f);
         }},
        {"event 0 scalevelocity 1 1 1\n",
         [](const L3D_EFFECT_WORKPART& p) { EXPECT_EQ(p.scale, D3DXVECTOR3(2, 2, 2)); }},
        {"event 0 randomscale 3 4 5 0 0 0 2\n",
         [](const L3D_EFFECT_WORKPART& p) {
             EXPECT_EQ(p.scale, D3DXVECTOR3(3, 4, 5));
             EXPECT_EQ(p.scaleCountdown, 2);
         }},
        {"event 0 randomscaleonce 3 4 5 0 0 0\nevent 0 stopscale\n",
         [](const L3D_EFFECT_WORKPART& p) { EXPECT_EQ(p.scale, D3DXVECTOR3(3, 4, 5)); }},
        {"event 0 randomscalevelocity 1 0 0 0 0 0\n",
         [](const L3D_EFFECT_WORKPART& p) { EXPECT_EQ(p.scale, D3DXVECTOR3(2, 1, 1)); }},
        {"event 0 randomflatscale 2 3 0 0 1\n",
         [](const L3D_EFFECT_WORKPART& p) {
             // The flat forms use one value for x and y and a second for z.
             EXPECT_EQ(p.scale, D3DXVECTOR3(2, 2, 3));
             EXPECT_EQ(p.scaleMode, 3u);
         }},
        {"event 0 randomflatscaleonce 2 3 0 0\n",
         [](const L3D_EFFECT_WORKPART& p) { EXPECT_EQ(p.scale, D3DXVECTOR3(2, 2, 3)); }},
        {"event 0 randomflatscalevelocity 1 2 0 0\n",
         [](const L3D_EFFECT_WORKPART& p) { EXPECT_EQ(p.scale, D3DXVECTOR3(2, 2, 3)); }},
        {"event 0 randomuniformscale 4 0 1\n",
         [](const L3D_EFFECT_WORKPART& p) {
             // The uniform forms use a single value for the three axes.
             EXPECT_EQ(p.scale, D3DXVECTOR3(4, 4, 4));
             EXPECT_EQ(p.scaleMode, 4u);
         }},
        {"event 0 randomuniformscaleonce 4 0\n",
         [](const L3D_EFFECT_WORKPART& p) { EXPECT_EQ(p.scale, D3DXVECTOR3(4, 4, 4)); }},
        {"event 0 randomuniformscalevelocity 1 0\n",
         [](const L3D_EFFECT_WORKPART& p) { EXPECT_EQ(p.scale, D3DXVECTOR3(2, 2, 2)); }},
        {"event 0 rotate 0 0 1 90\n",
         [kHalf](const L3D_EFFECT_WORKPART& p) {
             EXPECT_NEAR(p.rotation.z, kHalf, 1e-6);
             EXPECT_NEAR(p.worldRotation.w, kHalf, 1e-6);
             EXPECT_EQ(p.rotationMode, 0u);
         }},
        {"event 0 spin 0 0 1 90\nevent 0 rotate 0 0 1 90\n",
         [](const L3D_EFFECT_WORKPART& p) {
             // A half turn: two quarter turns, one from the event, one from the update.
             EXPECT_NEAR(p.rotation.z, 1.0f, 1e-6);
             EXPECT_EQ(p.rotationMode, 1u);
         }},
        {"event 0 randomrotate 0 0 1 0 0 0 90 0 3\n",
         [kHalf](const L3D_EFFECT_WORKPART& p) {
             // The arguments are the axis and its range, the angle in degrees and its range, then
             // the interval.
             EXPECT_NEAR(p.rotation.z, kHalf, 1e-6);
             EXPECT_EQ(p.rotationCountdown, 3);
         }},
        {"event 0 randomrotateonce 0 1 0 0 0 0 90 0\nevent 0 stoprotate\n",
         [kHalf](const L3D_EFFECT_WORKPART& p) { EXPECT_NEAR(p.rotation.y, kHalf, 1e-6); }},
        {"event 0 randomspin 1 0 0 0 0 0 90 0\n",
         [kHalf](const L3D_EFFECT_WORKPART& p) {
             // The spin is kept as a quaternion for one frame's turn. One update from no rotation
             // makes the rotation equal to it.
             EXPECT_NEAR(p.angularVelocity.x, kHalf, 1e-6);
             EXPECT_NEAR(p.rotation.x, kHalf, 1e-6);
         }},
        {"event 0 sound -1 0\nevent 0 sound 3 2\n",
         [](const L3D_EFFECT_WORKPART& p) { EXPECT_EQ(p.displayMode, 0u); }},
        {"event 0 trail 4 2\n",
         [](const L3D_EFFECT_WORKPART& p) {
             // An assertion that stops the case, because the next lines read through the pointer.
             ASSERT_NE(p.tracker, nullptr);
             EXPECT_EQ(p.tracker->length, 4);
             EXPECT_FLOAT_EQ(p.tracker->inverseLength, 0.25f);
             EXPECT_EQ(p.tracker->interval, 2);
             EXPECT_EQ(p.tracker->sampleCount, 0u);  // shows no trail shape
         }},
        {"event 0 trail 0 1\n",
         [](const L3D_EFFECT_WORKPART& p) { EXPECT_FLOAT_EQ(p.tracker->inverseLength, 0.0f); }},
    };
    uint32_t nnid = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.events);
        // The case's events go between the root line and a late end event, which keeps the part
        // alive through its first update. The number goes up so that no two recipes are loaded
        // under the same one.
        L3D_EFFECT_DATA* d = Load(std::string("root 0\n") + c.events + "event 9 end\n", nnid++);
        Play(d);
        Run(1);
        // Stops the test if the effect has already ended, since RootPart would have no root to
        // read.
        ASSERT_EQ(manager_->GetActiveCount(), 1u);
        c.check(RootPart());
        manager_->StopAllWork();
    }
}

TEST_F(EffectTask, EndEventEndsThePartAtOnce) {
    L3D_EFFECT_DATA* d =
        Load("root 0\nevent 0 start 0\nevent 9 end\npart 0\nevent 2 end\nevent 2 image 0 -1 0\n");
    L3D_EFFECT_WORKROOT* root = Play(d);
    Run(2);
    ASSERT_EQ(Parts(root).size(), 1u);
    Run(1);
    EXPECT_TRUE(Parts(root).empty());
}

TEST_F(EffectTask, TrailEventKeepsTrackerAndClearsSamples) {
    const D3DXVECTOR3 a(0, 0, 0), b(0, 1, 0);
    L3D_EFFECT_DATA* d = Load(
        "root 0\nevent 0 image 0 -5 0\nevent 0 trail 8 1\n"
        "event 5 trail 8 1\nevent 20 end\n");
    efxtest::Fixture::PlayArgs args;
    args.trailA = &a;
    args.trailB = &b;
    Play(d, 0, args);
    // Frames 0 to 4 at interval 1 give five samples, below the length of 8, so the count is not
    // capped.
    Run(5);
    L3D_EFFECT_TRACKER* t = RootPart().tracker;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->sampleCount, 5u);
    // Frame 5 runs the second trail event, which empties the samples, and the update then adds
    // one. The tracker is reused: same pointer, still one block.
    Run(1);
    EXPECT_EQ(RootPart().tracker, t);
    EXPECT_EQ(t->sampleCount, 1u);
    EXPECT_EQ(manager_->GetTrackerBlockCount(), 1u);
}

TEST_F(EffectTask, PauseModes) {
    L3D_EFFECT_DATA* d = Load("root 0\nevent 0 image 0 -1 0\nevent 100 end\n");
    L3D_EFFECT_WORKROOT* root = Play(d);
    Run(1);
    // A hidden root keeps counting frames, so five Tasks go from 0 to 5. A held one stays at 5 for
    // its five Tasks, and the next Task finds the pause over and reaches 6.
    root->pauseMode = L3D_EFFECT_PAUSE_HIDE;
    root->pauseCount = 5;
    Run(5);
    EXPECT_EQ(root->rootPart.frame, 5);
    root->pauseMode = L3D_EFFECT_PAUSE_HOLD;
    root->pauseCount = 5;
    Run(5);
    EXPECT_EQ(root->rootPart.frame, 5);
    Run(1);
    EXPECT_EQ(root->pauseMode, 0u);
    EXPECT_EQ(root->rootPart.frame, 6);
}

// Events that never end are stopped, with one log line, never a hang.
TEST_F(EffectTask, RunawayEffectsAreStopped) {
    struct Case {
        const char* recipe;
        const char* fragment;
    };
    // The cases are a jump to its own frame, two frames that jump to each other, a part that
    // starts itself, and a part that starts itself twice. Parts started by a part are stepped at
    // once, so the last two would nest without end, and the fourth would also double at each
    // level.
    const Case cases[] = {
        {"root 0\nevent 3 jump 3 -1\n", "ジャンプが終わらないので停止しました"},
        {"root 0\nevent 0 image 0 -1 0\nevent 3 jump 5 -1\nevent 5 jump 3 -1\n",
         "ジャンプが終わらないので停止しました"},
        {"root 0\nevent 0 start 0\nevent 9 end\npart 0\nevent 0 start 0\nevent 9 end\n",
         "パーツ起動が終わらないので停止しました"},
        {"root 0\nevent 0 start 0\nevent 9 end\npart 0\nevent 0 start 0\nevent 0 start 0\n"
         "event 9 end\n",
         "パーツ起動が終わらないので停止しました"},
    };
    uint32_t nnid = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recipe);
        L3D_EFFECT_DATA* d = Load(c.recipe, nnid++);
        Play(d);
        // Another effect plays on.
        L3D_EFFECT_DATA* calm = Load("root 0\nevent 50 end\n", nnid++);
        // Played after the runaway effect, so it is at the front of the list. It must survive
        // while the other one is removed.
        Play(calm);
        // Empties the log, so that what is read below comes from the six Tasks alone.
        l3dtest::takeLog();
        // The jump cases fail at frame 3, the fourth Task. The two Tasks after it would show a
        // repeated log line.
        Run(6);
        const std::string log = l3dtest::takeLog();
        EXPECT_NE(log.find(c.fragment), std::string::npos) << log;
        // The first and last match are at the same place, so the line was logged once.
        EXPECT_EQ(log.find(c.fragment), log.rfind(c.fragment)) << log;
        ASSERT_EQ(manager_->GetActiveCount(), 1u);
        EXPECT_EQ(manager_->GetActive()->data, calm);
        manager_->StopAllWork();
    }
}

// Jumps that come back to a frame without repeating a state are not loops.
TEST_F(EffectTask, FiniteJumpChainsRun) {
    // One step goes from frame 2 to 7 and back to 4. The chain passes through several frames but
    // ends at a frame without a jump.
    L3D_EFFECT_DATA* d = Load(
        "root 0\nevent 0 image 0 -1 0\nevent 2 jump 7 -1\n"
        "event 7 jump 4 -1\nevent 4 colour 0.5 1 1 1\nevent 5 end\n");
    Play(d);
    Run(3);
    // Frame 2 jumped to 7 which jumped to 4: the frame-4 colour ran.
    EXPECT_EQ(RootPart().frame, 4);
    EXPECT_FLOAT_EQ(RootPart().colour[0], 0.5f);
    EXPECT_EQ(manager_->GetActiveCount(), 1u);
}

TEST_F(EffectTask, FollowingAndPlacedParts) {
    // Part 0 follows the root part (flag bit 0), part 1 is placed once.
    L3D_EFFECT_DATA* d = Load(
        "root 1\nevent 0 start 0\nevent 0 start 1\nevent 0 movevelocity 1 0 0\n"
        "event 20 end\npart 1\nevent 20 end\npart 0\nevent 20 end\n");
    L3D_MOTIONSTATE owner{};
    owner.rotation = D3DXQUATERNION(0, 0, 0, 1);
    owner.position = D3DXVECTOR3(0, 10, 0);
    efxtest::Fixture::PlayArgs a;
    a.owner = &owner;
    // Only the address is used, as the key under which the following root is entered.
    int key;
    a.key = &key;
    L3D_EFFECT_WORKROOT* root = Play(d, 0, a);
    Run(1);
    // The owner moves after the parts were started, which separates the part that follows from the
    // one that was placed.
    owner.position = D3DXVECTOR3(0, 20, 0);
    Run(3);
    const auto parts = Parts(root);
    ASSERT_EQ(parts.size(), 2u);
    // Newest first: part 1, without the follow flag, was started last and is at the front.
    L3D_EFFECT_WORKPART* placed = parts[0];
    L3D_EFFECT_WORKPART* follows = parts[1];
    ASSERT_EQ(follows->dataPart->flags, 1u);
    // Four updates of one unit give x = 4, and y comes from the owner's new position.
    EXPECT_FLOAT_EQ(root->rootPart.motion.position.x, 4.0f);
    EXPECT_FLOAT_EQ(root->rootPart.motion.position.y, 20.0f);
    EXPECT_FLOAT_EQ(follows->motion.position.x, 4.0f);
    EXPECT_FLOAT_EQ(follows->motion.position.y, 20.0f);
    // The start event took the placement before the root part's first move and while the owner was
    // at 10, so it stays at (0, 10).
    EXPECT_FLOAT_EQ(placed->motion.position.x, 0.0f);
    EXPECT_FLOAT_EQ(placed->motion.position.y, 10.0f);
    EXPECT_FLOAT_EQ(follows->motion.velocity.x, 1.0f);
}

TEST_F(EffectTask, RootWithoutFollowKeepsItsPlacement) {
    L3D_EFFECT_DATA* d = Load("root 0\nevent 20 end\n");
    L3D_MOTIONSTATE owner{};
    owner.rotation = D3DXQUATERNION(0, 0, 0, 1);
    owner.position = D3DXVECTOR3(3, 0, 0);
    efxtest::Fixture::PlayArgs a;
    a.owner = &owner;
    Play(d, 0, a);
    Run(1);
    owner.position = D3DXVECTOR3(9, 0, 0);
    // The owner goes from 3 to 9, but the root uses the position taken when it was played: x stays
    // 3 and no velocity appears.
    Run(2);
    EXPECT_FLOAT_EQ(RootPart().motion.position.x, 3.0f);
    EXPECT_FLOAT_EQ(RootPart().motion.velocity.x, 0.0f);
}

}  // namespace
