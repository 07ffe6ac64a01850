#pragma once

#include "StateMachine.h"

class GameEntity;

// The fifteen states of an entity's three machines, five per machine. They hold no data:
// each class has one instance, made on first use and shared by every entity.
//
// The action state leads: entering it switches the movement machine, then the posture
// machine, to the states of the same name; executing it runs the movement machine, then
// the posture machine. The entity's tick executes only the action machine, so movement and
// posture run only while the tick timer runs.

class ActionState : public Cortex::State<GameEntity> {
public:
    void enter(GameEntity* entity) override;
    void execute(GameEntity* entity) override;
    void exit(GameEntity*) override {}

protected:
    virtual Cortex::State<GameEntity>* movementState() const = 0;
    virtual Cortex::State<GameEntity>* postureState() const = 0;
};

class StandActionState : public ActionState {
public:
    static StandActionState* instance();
    const char* name() const override { return "StandActionState"; }

protected:
    Cortex::State<GameEntity>* movementState() const override;
    Cortex::State<GameEntity>* postureState() const override;
};

class RunActionState : public ActionState {
public:
    static RunActionState* instance();
    const char* name() const override { return "RunActionState"; }

protected:
    Cortex::State<GameEntity>* movementState() const override;
    Cortex::State<GameEntity>* postureState() const override;
};

class DeadActionState : public ActionState {
public:
    static DeadActionState* instance();
    const char* name() const override { return "DeadActionState"; }

protected:
    Cortex::State<GameEntity>* movementState() const override;
    Cortex::State<GameEntity>* postureState() const override;
};

class PrepareSkillActionState : public ActionState {
public:
    static PrepareSkillActionState* instance();
    const char* name() const override { return "PrepareSkillActionState"; }

protected:
    Cortex::State<GameEntity>* movementState() const override;
    Cortex::State<GameEntity>* postureState() const override;
};

class CastSkillActionState : public ActionState {
public:
    static CastSkillActionState* instance();
    const char* name() const override { return "CastSkillActionState"; }

protected:
    Cortex::State<GameEntity>* movementState() const override;
    Cortex::State<GameEntity>* postureState() const override;
};

class StandMovementState : public Cortex::State<GameEntity> {
public:
    static StandMovementState* instance();
    void enter(GameEntity*) override {}
    void execute(GameEntity*) override {}
    void exit(GameEntity*) override {}
    const char* name() const override { return "StandMovementState"; }
};

// Starts the tick and takes the requested route; each tick walks it, standing the entity
// when it is over. Leaving empties the route and stops the tick.
class RunMovementState : public Cortex::State<GameEntity> {
public:
    static RunMovementState* instance();
    void enter(GameEntity* entity) override;
    void execute(GameEntity* entity) override;
    void exit(GameEntity* entity) override;
    const char* name() const override { return "RunMovementState"; }
};

class DeadMovementState : public Cortex::State<GameEntity> {
public:
    static DeadMovementState* instance();
    void enter(GameEntity*) override {}
    void execute(GameEntity*) override {}
    void exit(GameEntity*) override {}
    const char* name() const override { return "DeadMovementState"; }
};

class PrepareSkillMovementState : public Cortex::State<GameEntity> {
public:
    static PrepareSkillMovementState* instance();
    void enter(GameEntity*) override {}
    void execute(GameEntity*) override {}
    void exit(GameEntity*) override {}
    const char* name() const override { return "PrepareSkillMovementState"; }
};

// A cast at a ground point dashes there in 0.6 s; the tick runs until the cast ends.
class CastSkillMovementState : public Cortex::State<GameEntity> {
public:
    static CastSkillMovementState* instance();
    void enter(GameEntity* entity) override;
    void execute(GameEntity* entity) override;
    void exit(GameEntity* entity) override;
    const char* name() const override { return "CastSkillMovementState"; }
};

// Plays "Stand".
class StandPostureState : public Cortex::State<GameEntity> {
public:
    static StandPostureState* instance();
    void enter(GameEntity* entity) override;
    void execute(GameEntity*) override {}
    void exit(GameEntity*) override {}
    const char* name() const override { return "StandPostureState"; }
};

// Plays "Run", unless the posture machine was running already.
class RunPostureState : public Cortex::State<GameEntity> {
public:
    static RunPostureState* instance();
    void enter(GameEntity* entity) override;
    void execute(GameEntity*) override {}
    void exit(GameEntity*) override {}
    const char* name() const override { return "RunPostureState"; }
};

// Plays "Crash" and starts the tick; 2 s later clears the effects, hides the entity when it
// leaves on death, and stops the tick.
class DeadPostureState : public Cortex::State<GameEntity> {
public:
    static DeadPostureState* instance();
    void enter(GameEntity* entity) override;
    void execute(GameEntity* entity) override;
    void exit(GameEntity*) override {}
    const char* name() const override { return "DeadPostureState"; }
};

// The preparation animation of the skill.
class PrepareSkillPostureState : public Cortex::State<GameEntity> {
public:
    static PrepareSkillPostureState* instance();
    void enter(GameEntity* entity) override;
    void execute(GameEntity*) override {}
    void exit(GameEntity*) override {}
    const char* name() const override { return "PrepareSkillPostureState"; }
};

// The cast animation of the skill; ends the cast once the game object is back at "Stand".
class CastSkillPostureState : public Cortex::State<GameEntity> {
public:
    static CastSkillPostureState* instance();
    void enter(GameEntity* entity) override;
    void execute(GameEntity* entity) override;
    void exit(GameEntity*) override {}
    const char* name() const override { return "CastSkillPostureState"; }
};
