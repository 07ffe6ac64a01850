#pragma once

// What the game root sets up of the world's scene, for tests of the base's scene and of the
// battle without the game root: the running game as the base reads it (GameContextStandIn),
// the character manager "Default" on the engine's scene, the game camera taken off the
// engine's main-camera node, a GUI sheet where the game's main screen stands, and the rising
// texts placed through the main camera on it. Made after ClientUnderTest::startClient and
// gone before stopClient; it puts the main camera back on its node as the game does.

#include "CameraControl.h"
#include "CharacterManager.h"
#include "FastTextManager.h"
#include "GUICompat.h"
#include "GameContextStandIn.h"
#include "IGameObject.h"
#include "QOREngine.h"
#include "TerraSceneManager.h"

#include <CEGUI/GUIContext.h>
#include <CEGUI/Window.h>
#include <CEGUI/WindowManager.h>
#include <OgreCamera.h>
#include <OgreSceneNode.h>

#include <memory>

struct GameSceneStandIn {
    GameSceneStandIn()
    {
        Kest::QOREngine* engine = Kest::QOREngine::getSingletonPtr();
        Kest::CharacterManagerRegistry* characters = Kest::CharacterManagerRegistry::getSingletonPtr();
        if (characters && engine && engine->getSceneManagerPtr()) {
            characters->createManager("Default", engine->getSceneManagerPtr());
        }
        camera = std::make_unique<CameraControl>();
        if (engine && engine->getSceneManagerPtr() && engine->getCamera()) {
            Ogre::Camera* main = engine->getCamera();
            if (main->isAttached()) {
                main->detachFromParent();
            }
            camera->initialize(engine->SceneManager().getRootSceneNode(), main);
            // As the game takes the window's state into its settings, once it stands.
            camera->notifyCameraChanged(true);
            FastTextManager::setProjection({[] {
                                                Kest::QOREngine* current = Kest::QOREngine::getSingletonPtr();
                                                return current ? current->getCamera() : nullptr;
                                            },
                                            [](Ogre::Camera& view, const Ogre::Vector3& point) {
                                                return worldToScreen(&view, point);
                                            }});
        }
        if (CEGUI::WindowManager* windows = CEGUI::WindowManager::getSingletonPtr()) {
            sheet = windows->createWindow("DefaultWindow", "GameSceneStandInSheet");
            // The pointer goes through it to the scene where no window of it stands.
            sheet->setMousePassThroughEnabled(true);
            Kest::GUICompat::context().setRootWindow(sheet);
        }
        texts = std::make_unique<FastTextManager>();
    }
    ~GameSceneStandIn()
    {
        texts.reset();
        if (sheet) {
            if (Kest::GUICompat::context().getRootWindow() == sheet) {
                Kest::GUICompat::context().setRootWindow(nullptr);
            }
            CEGUI::WindowManager::getSingleton().destroyWindow(sheet);
        }
        FastTextManager::setProjection({});
        camera.reset();
        Kest::QOREngine* engine = Kest::QOREngine::getSingletonPtr();
        Ogre::Camera* main = engine ? engine->getCamera() : nullptr;
        if (!main || main->isAttached() || !engine->getSceneManagerPtr()) {
            return;
        }
        Ogre::SceneManager& scene = engine->SceneManager();
        const std::string node = Kest::QOREngine::MAIN_VIEW_CARMER.getString();
        if (scene.hasSceneNode(node)) {
            scene.getSceneNode(node)->attachObject(main);
        }
    }
    GameSceneStandIn(const GameSceneStandIn&) = delete;
    GameSceneStandIn& operator=(const GameSceneStandIn&) = delete;

    GameContextStandIn context;
    std::unique_ptr<CameraControl> camera;
    CEGUI::Window* sheet = nullptr;
    std::unique_ptr<FastTextManager> texts;
};
